/*
 * Reads JSON text by recursive descent into a tree of Json values. A JsonReader lives for one
 * Parse call and holds the text by reference with a single position that its methods move forward.
 * Value picks the method by the first character, and Array and Object call Value again one level
 * deeper. A failure returns false all the way up, and the position where reading stopped goes into
 * the error message.
 */
#include "Json.h"

#include <cctype>

namespace hidport::conformance {

class JsonReader {
public:
    explicit JsonReader(const std::string& text) : text_(text) {}

    bool Document(Json& out, std::string& error) {
        // Only space may follow the value: "{} x" fails at byte 3.
        bool ok = Value(out, 0) && (SkipSpace(), pos_ == text_.size());
        if (!ok) error = "malformed JSON at byte " + std::to_string(pos_);
        return ok;
    }

private:
    // Bounds the recursion, and so the stack. The outermost value has depth 0, so 64 nested arrays
    // may still hold a value.
    static constexpr int kMaxDepth = 64;

    // The cast matters for bytes above 0x7F, since isspace is undefined for negative values other
    // than EOF.
    void SkipSpace() {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    }
    bool Take(char c) {
        SkipSpace();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool Word(const char* w) {
        std::string s(w);
        // Near the end of the text compare sees a shorter piece and reports a mismatch; the
        // position then stays put.
        if (text_.compare(pos_, s.size(), s) != 0) return false;
        pos_ += s.size();
        return true;
    }

    bool Value(Json& out, int depth) {
        if (depth > kMaxDepth) return false;
        SkipSpace();
        if (pos_ >= text_.size()) return false;
        char c = text_[pos_];
        if (c == '{') return Object(out, depth);
        if (c == '[') return Array(out, depth);
        if (c == '"') {
            out.kind_ = Json::Kind::String;
            return String(out.string_);
        }
        if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) return Number(out);
        if (Word("true") || Word("false")) {
            out.kind_ = Json::Kind::Bool;
            // c was read before Word moved the position, so it is still the first letter.
            out.bool_ = c == 't';
            return true;
        }
        if (Word("null")) {
            out.kind_ = Json::Kind::Null;
            return true;
        }
        return false;
    }

    bool Number(Json& out) {
        bool negative = text_[pos_] == '-';
        if (negative) ++pos_;
        std::size_t start = pos_;
        std::int64_t v = 0;
        while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
            // Eighteen digits always fit 64 bits, nineteen may not. A fraction is not read here:
            // "1.5" stops at the point, which the caller then rejects.
            if (pos_ - start >= 18) return false;  // wider than the reference ever writes
            v = v * 10 + (text_[pos_++] - '0');
        }
        if (pos_ == start) return false;
        out.kind_ = Json::Kind::Number;
        out.number_ = negative ? -v : v;
        return true;
    }

    bool String(std::string& out) {
        // Text is appended, so the caller must pass an empty string.
        ++pos_;  // opening quote
        while (pos_ < text_.size()) {
            char c = text_[pos_++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size()) return false;
            char e = text_[pos_++];
            switch (e) {
                case '"': case '\\': case '/': out += e; break;
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                default: return false;  // \u is never written by the reference
            }
        }
        return false;
    }

    bool Array(Json& out, int depth) {
        ++pos_;
        out.kind_ = Json::Kind::Array;
        if (Take(']')) return true;
        do {
            out.items_.emplace_back();
            // A value must follow each comma, so "[1,]" is refused.
            if (!Value(out.items_.back(), depth + 1)) return false;
        } while (Take(','));
        return Take(']');
    }

    bool Object(Json& out, int depth) {
        ++pos_;
        out.kind_ = Json::Kind::Object;
        if (Take('}')) return true;
        do {
            // String takes the character at the position for the opening quote, so space has to go
            // first.
            SkipSpace();
            std::string key;
            if (pos_ >= text_.size() || text_[pos_] != '"' || !String(key) || !Take(':')) return false;
            // Repeated keys are all kept; lookup finds the first.
            out.members_.emplace_back(std::move(key), Json());
            if (!Value(out.members_.back().second, depth + 1)) return false;
        } while (Take(','));
        return Take('}');
    }

    const std::string& text_;
    std::size_t pos_ = 0;
};

bool Json::Parse(const std::string& text, Json& out, std::string& error) {
    // The reader appends to its target, so what an earlier parse left must go. After a failure,
    // out may hold part of the document.
    out = Json();
    return JsonReader(text).Document(out, error);
}

const Json& Json::operator[](const std::string& key) const {
    // Static, so the returned reference stays valid and a chained lookup through an absent key
    // ends in null.
    static const Json kNull;
    for (const auto& m : members_)
        if (m.first == key) return m.second;
    return kNull;
}

// Tells an absent member from one that is present with the value null, which operator[] cannot.
bool Json::Has(const std::string& key) const {
    for (const auto& m : members_)
        if (m.first == key) return true;
    return false;
}

}  // namespace hidport::conformance
