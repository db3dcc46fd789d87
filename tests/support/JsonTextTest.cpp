// The tests' JSON reader: what it reads, and that each kind of mistake fails
// with where it is.
#include "JsonText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

namespace hidport::testsupport {
namespace {

// The value back as compact JSON text (strings unescaped but for quotes), to
// compare a document's shape and order with one line.
std::string Compact(const Json& v) {
    switch (v.kind()) {
        case Json::Kind::Null: return "null";
        case Json::Kind::Bool: return v.Bool() ? "true" : "false";
        case Json::Kind::Number: return std::to_string(v.Number());
        case Json::Kind::String: return '"' + v.String() + '"';
        case Json::Kind::Array: {
            std::string s = "[";
            // s begins as the bracket alone, so a size over 1 means that an item stands before
            // this one and a comma is due. No item compacts to an empty text, so the size is a
            // sure sign.
            for (const Json& item : v.Items()) s += (s.size() > 1 ? "," : "") + Compact(item);
            return s + "]";
        }
        case Json::Kind::Object: {
            std::string s = "{";
            for (const auto& [key, value] : v.Members())
                s += (s.size() > 1 ? ",\"" : "\"") + key + "\":" + Compact(value);
            return s + "}";
        }
    }
    return "?";
}

// The message of the JsonError `f` throws; "no error" when it throws none.
std::string ErrorOf(const std::function<void()>& f) {
    // Only JsonError is caught. Any other exception leaves this function and fails the test
    // instead of passing for a message.
    try {
        f();
    } catch (const JsonError& e) {
        return e.what();
    }
    return "no error";
}

// Comparing one whole line checks kinds, nesting and key order together: "b" must stay before "a"
// in the first case. The last case shows that a document may be a bare number.
TEST(Json, ReadsDocumentsInTheirOrder) {
    const struct {
        const char* text;
        const char* compact;
    } cases[] = {
        {R"( {"b": [1, -2, {"x": "y"}], "a": true, "n": null, "f": false} )",
         R"({"b":[1,-2,{"x":"y"}],"a":true,"n":null,"f":false})"},
        {"\n\t[ ]\r\n", "[]"},
        {"{}", "{}"},
        {"[[], {}, [[0]]]", "[[],{},[[0]]]"},
        {R"({"":""})", R"({"":""})"},
        {"7", "7"},
    };
    for (const auto& c : cases) EXPECT_EQ(Compact(Json::Parse(c.text)), c.compact) << c.text;
}

// The edges the reference answers and the tool write: 32-bit signed and
// unsigned values; and 64-bit ones, the reader's own limits.
TEST(Json, ReadsIntegersToTheEdgesOfSixtyFourBits) {
    // The last two values are the edges of the range check in Number, whose limit is one larger
    // for a negative number. "-0" must read as plain 0.
    const struct {
        const char* text;
        std::int64_t value;
    } cases[] = {
        {"0", 0},
        {"-0", 0},
        {"-1", -1},
        {"-2147483648", INT32_MIN},
        {"2147483647", INT32_MAX},
        {"4294967293", 4294967293LL},
        {"4294967295", UINT32_MAX},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(Json::Parse(c.text).Number(), c.value) << c.text;
}

TEST(Json, ReadsEscapesAsTheirCharacters) {
    const struct {
        const char* text;
        const char* value;
    } cases[] = {
        {R"("a\"b\\c\/d")", "a\"b\\c/d"},
        {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
        {R"("\u001b[31m")", "\x1b[31m"},  // the tool writes control characters so
        {R"("Stra\u00dfe")",
         "Stra\xC3\x9F"
         "e"},
        {R"("\u20AC")", "\xE2\x82\xAC"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {"\"Stra\xC3\x9F"
         "e\"",
         "Stra\xC3\x9F"
         "e"},  // UTF-8 as it stands
    };
    for (const auto& c : cases) EXPECT_EQ(Json::Parse(c.text).String(), c.value) << c.text;
}

// The column is where the parser stands when it gives up. For a text that ends early this is one
// past its last character, so three spaces fail at column 4. For a number out of range it is the
// digit that no longer fits: the 19th of 9223372036854775808, or column 20 with a minus sign in
// front. In the row of brackets the first has depth 0, so the 66th is the first beyond 64.
TEST(Json, TextThatIsNotJsonFailsWithItsPlace) {
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {"", "line 1, column 1: the text ends where a value should be"},
        {"   ", "line 1, column 4: the text ends where a value should be"},
        {"{", "line 1, column 2: the text ends where a key or '}' should be"},
        {R"({"a":1,})", "line 1, column 8: expected a key"},
        {R"({"a" 1})", "line 1, column 6: expected ':' after a key"},
        {R"({"a":1 "b":2})", "line 1, column 8: expected ',' or '}' after a member"},
        {"[1 2]", "line 1, column 4: expected ',' or ']' after an item"},
        {"[1,]", "line 1, column 4: expected a value"},
        {R"("open)", "line 1, column 6: the text ends inside a string"},
        {"\"a\tb\"", "line 1, column 3: a control character inside a string"},
        {R"(["\q"])", "line 1, column 3: an unknown escape \\q"},
        {R"("\u12G4")", "line 1, column 6: expected four hex digits after \\u"},
        {R"("\ud83d")", "line 1, column 2: a high surrogate without a low one after it"},
        {R"("\ud83d\u0041")", "line 1, column 2: a high surrogate without a low one after it"},
        {R"("\ude00")", "line 1, column 2: a low surrogate without a high one before it"},
        {"{} x", "line 1, column 4: text after the document"},
        {"tru", "line 1, column 1: expected a value"},
        {"-", "line 1, column 2: expected a digit"},
        {"0x1F", "line 1, column 2: text after the document"},
        {"01", "line 1, column 1: a number with a leading zero"},
        {"1.5", "line 1, column 2: a number with a fraction or an exponent"},
        {"[2e3]", "line 1, column 3: a number with a fraction or an exponent"},
        {"9223372036854775808", "line 1, column 19: a number out of the range of a 64-bit integer"},
        {"-9223372036854775809", "line 1, column 20: a number out of the range of a 64-bit integer"},
        {"{\n  \"a\": 1,\n  \"b\": [\n    2,\n  }", "line 5, column 3: expected a value"},
        {"{\n  \"a\": 1,\n  \"a\": 2\n}", "line 3, column 3: the key \"a\" a second time in one object"},
        {"[{\"k\": 1, \"j\": {\"k\": 2}, \"k\": 3}]", "line 1, column 26: the key \"k\" a second time"},
        // Nesting deeper than any file the tests read is refused, not recursed into.
        {std::string(100000, '['), "line 1, column 66: nested deeper than 64"},
    };
    for (const auto& c : cases) {
        // A text that is wrongly accepted gives "no error", which contains none of the expected
        // messages, so the check below fails for it.
        const std::string message = ErrorOf([&] { Json::Parse(c.text); });
        // Finding the message as a part is enough, so a case may leave out its start or end. The
        // text is cut to 40 characters to keep the row of 100000 brackets out of a report.
        EXPECT_NE(message.find(c.message), std::string::npos) << c.text.substr(0, 40) << "\n" << message;
    }
}

TEST(Json, AMissingKeyOrAnotherKindFailsAtTheValueAsked) {
    const Json doc = Json::Parse("{\"n\": 5, \"s\": \"x\", \"list\": [1],\n \"o\": {\"k\": true}}");
    const struct {
        const char* what;
        // Run later, in the loop, and bound to doc by reference. The result of the call is
        // dropped; only what it throws matters.
        std::function<void()> use;
        // A missing key or item is reported at the object or array that was searched, a wrong kind
        // at the value itself.
        const char* message;
    } cases[] = {
        {"missing key", [&] { doc["missing"]; }, "line 1, column 1: no key \"missing\" in the object"},
        {"nested missing key", [&] { doc["o"]["x"]; }, "line 2, column 7: no key \"x\" in the object"},
        {"item past the end", [&] { doc["list"][1]; }, "line 1, column 28: no item 1 in an array of 1"},
        {"number as string", [&] { doc["n"].String(); }, "line 1, column 7: a number where a string was asked for"},
        {"string as number", [&] { doc["s"].Number(); }, "line 1, column 15: a string where a number was asked for"},
        {"bool as number", [&] { doc["o"]["k"].Number(); }, "line 2, column 13: a boolean where a number was asked"},
        {"array as object", [&] { doc["list"]["k"]; }, "line 1, column 28: an array where an object was asked"},
        {"object as array", [&] { doc.Items(); }, "line 1, column 1: an object where an array was asked"},
        {"number as array", [&] { doc["n"][0]; }, "line 1, column 7: a number where an array was asked"},
        {"string as bool", [&] { doc["s"].Bool(); }, "line 1, column 15: a string where a boolean was asked"},
        {"find in a number", [&] { doc["n"].Find("k"); }, "line 1, column 7: a number where an object was asked"},
    };
    for (const auto& c : cases) {
        const std::string message = ErrorOf(c.use);
        EXPECT_NE(message.find(c.message), std::string::npos) << c.what << "\n" << message;
    }
    // What is there reads without an error.
    EXPECT_EQ(doc["n"].Number(), 5);
    EXPECT_EQ(doc["list"][0].Number(), 1);
    EXPECT_TRUE(doc["o"]["k"].Bool());
    // ASSERT rather than EXPECT, because the next line follows the pointer and the test has to
    // stop on null.
    ASSERT_NE(doc.Find("s"), nullptr);
    EXPECT_EQ(doc.Find("s")->String(), "x");
    // Find answers a missing key with null, where operator[] throws for the same key.
    EXPECT_EQ(doc.Find("missing"), nullptr);
    EXPECT_TRUE(doc.Has("o"));
    // "n" is a key of the outer object; a lookup in "o" sees only its own members.
    EXPECT_FALSE(doc["o"].Has("n"));
}

}  // namespace
}  // namespace hidport::testsupport
