/*
 * Reads a text in one pass by recursive descent into a tree of Json values, then gives the tree
 * out through accessors that check the kind first. Value looks at the first character past white
 * space and hands over to Object, Array, String or Number; Object and Array call Value again, one
 * level deeper, for what they hold. All of them move one shared position, and errors take their
 * line and column from it. Each value keeps the place it began at, so a wrong use of the finished
 * tree can still be reported by its place in the text.
 */
#include "JsonText.h"

#include <limits>

namespace hidport::testsupport {
namespace {

const char* KindName(Json::Kind kind) {
    switch (kind) {
        case Json::Kind::Null: return "null";
        case Json::Kind::Bool: return "a boolean";
        case Json::Kind::Number: return "a number";
        case Json::Kind::String: return "a string";
        case Json::Kind::Array: return "an array";
        case Json::Kind::Object: return "an object";
    }
    return "?";
}

std::string Place(std::uint32_t line, std::uint32_t column) {
    return "JSON at line " + std::to_string(line) + ", column " + std::to_string(column);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// One parser reads one text: nothing sets the position back for a second Document call. text_ is
// only a view, so the characters must stay alive while it reads; the strings in the result are
// copies.
class JsonParser {
public:
    explicit JsonParser(std::string_view text) : text_(text) {}

    Json Document() {
        Json value;
        Value(value, 0);
        SkipSpace();
        if (pos_ != text_.size()) Fail("text after the document");
        return value;
    }

private:
    // Deeper than any file the tests read; refused rather than recursed into.
    static constexpr int kMaxDepth = 64;

    [[noreturn]] void Fail(const std::string& what) const { throw JsonError(Place(line_, Column()) + ": " + what); }
    // Bytes from the start of the line, counted from 1: in "{} x" the x is at pos_ 3, so column 4.
    std::uint32_t Column() const { return static_cast<std::uint32_t>(pos_ - lineStart_ + 1); }
    bool AtEnd() const { return pos_ >= text_.size(); }

    void SkipSpace() {
        for (; !AtEnd(); ++pos_) {
            const char c = text_[pos_];
            if (c == '\n') {
                ++line_;
                // Lines are counted only here. That is enough because String refuses a raw newline
                // as a control character, so no other reader passes one.
                lineStart_ = pos_ + 1;
            } else if (c != ' ' && c != '\t' && c != '\r') {
                return;
            }
        }
    }
    // The next character past white space; `what` names what was wanted.
    char Next(const char* what) {
        SkipSpace();
        if (AtEnd()) Fail(std::string("the text ends where ") + what + " should be");
        return text_[pos_];
    }
    void Expect(char c, const char* what) {
        if (Next(what) != c) Fail(std::string("expected ") + what);
        ++pos_;
    }

    void Value(Json& out, int depth) {
        const char c = Next("a value");
        // Taken once Next has passed the white space and before any reader moves pos_, so this is
        // the place of the value's own first character.
        out.line_ = line_;
        out.column_ = Column();
        // The document itself has depth 0, so 65 nested arrays pass and a value at depth 65 is
        // refused, a plain number as much as a bracket.
        if (depth > kMaxDepth) Fail("nested deeper than " + std::to_string(kMaxDepth));
        if (c == '{') return Object(out, depth);
        if (c == '[') return Array(out, depth);
        if (c == '"') {
            out.kind_ = Json::Kind::String;
            return String(out.string_);
        }
        if (c == '-' || IsDigit(c)) return Number(out);
        if (Word("true") || Word("false")) {
            out.kind_ = Json::Kind::Bool;
            // c was read before Word moved pos_, so it still tells true from false.
            out.bool_ = c == 't';
            return;
        }
        // Each Json passed in is newly made and so already Null; there is nothing to set.
        if (Word("null")) return;
        Fail("expected a value");
    }

    // Moves on only for a full match, so words can be tried one after another. What follows is not
    // looked at: in "truex" the x is left to fail in the caller.
    bool Word(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    void Number(Json& out) {
        const bool negative = text_[pos_] == '-';
        if (negative) ++pos_;
        if (AtEnd() || !IsDigit(text_[pos_])) Fail("expected a digit");
        // Only a digit after the 0 is refused here; "0x1F" reads as 0 and leaves the x to the
        // caller.
        if (text_[pos_] == '0' && pos_ + 1 < text_.size() && IsDigit(text_[pos_ + 1]))
            Fail("a number with a leading zero");
        // The magnitude, up to the one of the most negative std::int64_t.
        const std::uint64_t limit =
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
        std::uint64_t magnitude = 0;
        for (; !AtEnd() && IsDigit(text_[pos_]); ++pos_) {
            const unsigned digit = static_cast<unsigned>(text_[pos_] - '0');
            // Tested before multiplying, so magnitude cannot overflow. With the positive limit
            // 9223372036854775807, a magnitude of 922337203685477580 takes a 7 but not an 8, since
            // (limit - 8) / 10 is 922337203685477579.
            if (magnitude > (limit - digit) / 10) Fail("a number out of the range of a 64-bit integer");
            magnitude = magnitude * 10 + digit;
        }
        if (!AtEnd() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E'))
            Fail("a number with a fraction or an exponent (only integers are read)");
        out.kind_ = Json::Kind::Number;
        // Negated while still unsigned, because 9223372036854775808 does not fit a positive
        // std::int64_t. "-0" comes out as 0.
        out.number_ = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    }

    void String(std::string& out) {
        ++pos_;  // the opening quote
        while (true) {
            // The run of plain characters up to the next quote or escape.
            const std::size_t start = pos_;
            // The cast keeps UTF-8 bytes from 0x80 up in the run; where char is signed they would
            // be negative and taken for control characters.
            while (!AtEnd() && text_[pos_] != '"' && text_[pos_] != '\\' &&
                   static_cast<unsigned char>(text_[pos_]) >= 0x20)
                ++pos_;
            out.append(text_.data() + start, pos_ - start);
            if (AtEnd()) Fail("the text ends inside a string");
            const char c = text_[pos_++];
            if (c == '"') return;
            if (c != '\\') {
                // Back onto the control character, so that the error names its column and not the
                // next one.
                --pos_;
                Fail("a control character inside a string");
            }
            if (AtEnd()) Fail("the text ends inside a string");
            switch (const char e = text_[pos_++]) {
                case '"':
                case '\\':
                case '/': out += e; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': CodePoint(out); break;
                // Back over the letter and the backslash, so that the error points at the start of
                // the escape.
                default: pos_ -= 2; Fail(std::string("an unknown escape \\") + e);
            }
        }
    }

    unsigned Hex4() {
        unsigned v = 0;
        for (int i = 0; i < 4; ++i, ++pos_) {
            // At the end of the text '\0' stands in; it is no hex digit, so an escape cut short
            // fails like one with a wrong digit.
            const char c = AtEnd() ? '\0' : text_[pos_];
            const unsigned d = IsDigit(c)               ? unsigned(c - '0')
                               : (c >= 'a' && c <= 'f') ? unsigned(c - 'a' + 10)
                               : (c >= 'A' && c <= 'F') ? unsigned(c - 'A' + 10)
                                                        : 16u;
            if (d == 16u) Fail("expected four hex digits after \\u");
            v = v * 16 + d;
        }
        return v;
    }

    // \uXXXX (the backslash and u read), a surrogate pair as two; as UTF-8.
    void CodePoint(std::string& out) {
        // pos_ is just past the u, so the backslash is two back. Surrogate errors return to it, as
        // the whole escape is wrong; a bad digit is reported by Hex4 at the digit itself.
        const std::size_t escape = pos_ - 2;
        auto fail = [&](const char* what) {
            pos_ = escape;
            Fail(what);
        };
        unsigned cp = Hex4();
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail("a low surrogate without a high one before it");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (!Word("\\u")) fail("a high surrogate without a low one after it");
            const unsigned low = Hex4();
            if (low < 0xDC00 || low > 0xDFFF) fail("a high surrogate without a low one after it");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            // Three bytes holding 4, 6 and 6 bits: 0x20AC becomes E2 82 AC.
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    void Array(Json& out, int depth) {
        ++pos_;
        out.kind_ = Json::Kind::Array;
        if (Next("an item or ']'") == ']') {
            ++pos_;
            return;
        }
        do {
            // The item is made in place and then filled. The reference to it stays good because
            // the nested calls add to the item's own vectors, not to this one.
            out.items_.emplace_back();
            Value(out.items_.back(), depth + 1);
        } while (Separator(']', "',' or ']' after an item"));
    }

    void Object(Json& out, int depth) {
        ++pos_;
        out.kind_ = Json::Kind::Object;
        if (Next("a key or '}'") == '}') {
            ++pos_;
            return;
        }
        do {
            // Also met after a comma, where a key must follow: this refuses the '}' of {"a":1,}.
            if (Next("a key") != '"') Fail("expected a key");
            // Kept before String moves past the key, so that a repeated key is reported where it
            // starts.
            const std::uint32_t keyLine = line_, keyColumn = Column();
            std::string key;
            String(key);
            for (const Json::Member& m : out.members_)
                if (m.first == key)
                    throw JsonError(Place(keyLine, keyColumn) + ": the key \"" + key +
                                    "\" a second time in one object");
            Expect(':', "':' after a key");
            out.members_.emplace_back(std::move(key), Json());
            Value(out.members_.back().second, depth + 1);
        } while (Separator('}', "',' or '}' after a member"));
    }

    // After an item or member: true on a comma, false on `close` (read).
    bool Separator(char close, const char* what) {
        const char c = Next(what);
        if (c != ',' && c != close) Fail(std::string("expected ") + what);
        ++pos_;
        return c == ',';
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::uint32_t line_ = 1;
    std::size_t lineStart_ = 0;
};

Json Json::Parse(std::string_view text) { return JsonParser(text).Document(); }

std::string Json::Where() const { return Place(line_, column_); }

void Json::Fail(const std::string& what) const { throw JsonError(Where() + ": " + what); }

void Json::Expect(Kind kind) const {
    if (kind_ != kind) Fail(std::string(KindName(kind_)) + " where " + KindName(kind) + " was asked for");
}

bool Json::Bool() const {
    Expect(Kind::Bool);
    return bool_;
}

std::int64_t Json::Number() const {
    Expect(Kind::Number);
    return number_;
}

const std::string& Json::String() const {
    Expect(Kind::String);
    return string_;
}

const std::vector<Json>& Json::Items() const {
    Expect(Kind::Array);
    return items_;
}

const std::vector<Json::Member>& Json::Members() const {
    Expect(Kind::Object);
    return members_;
}

const Json* Json::Find(std::string_view key) const {
    // Members throws for anything but an object, so a null result means only that the key is not
    // there.
    for (const Member& m : Members())
        if (m.first == key) return &m.second;
    return nullptr;
}

const Json& Json::operator[](std::string_view key) const {
    if (const Json* value = Find(key)) return *value;
    // The place given is the object's, as a missing key has none. Fail does not return, so no
    // value is needed after it.
    Fail("no key \"" + std::string(key) + "\" in the object");
}

const Json& Json::operator[](std::size_t index) const {
    // Items checks the kind first, so items_ can be used directly afterwards.
    if (index < Items().size()) return items_[index];
    Fail("no item " + std::to_string(index) + " in an array of " + std::to_string(items_.size()));
}

}  // namespace hidport::testsupport
