// Reading the JSON the tests meet: the reference answers of the conformance
// data and the tool's output. Objects keep their key order; numbers are
// integers (neither writes any other).
//
// Every mistake throws JsonError, whose message starts with where it is:
// text that is not JSON and a key given twice at their place in the text, a
// missing key or a value of another kind than asked at the value asked.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hidport::testsupport {

class JsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Json {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };
    using Member = std::pair<std::string, Json>;

    // A whole document: one value, with nothing but white space after it.
    static Json Parse(std::string_view text);

    Kind kind() const { return kind_; }
    bool IsNull() const { return kind_ == Kind::Null; }
    // Each throws when the value is of another kind.
    bool Bool() const;
    std::int64_t Number() const;
    const std::string& String() const;
    const std::vector<Json>& Items() const;
    const std::vector<Member>& Members() const;

    // The member `key` of an object, the item `index` of an array; each
    // throws when there is none.
    const Json& operator[](std::string_view key) const;
    const Json& operator[](std::size_t index) const;
    // The member `key`; null when the object has none.
    const Json* Find(std::string_view key) const;
    bool Has(std::string_view key) const { return Find(key) != nullptr; }

    // "line L, column C" of the value's first character (columns count bytes).
    std::string Where() const;

private:
    friend class JsonParser;
    [[noreturn]] void Fail(const std::string& what) const;
    void Expect(Kind kind) const;

    Kind kind_ = Kind::Null;
    bool bool_ = false;
    std::uint32_t line_ = 0, column_ = 0;
    std::int64_t number_ = 0;
    std::string string_;
    std::vector<Json> items_;
    std::vector<Member> members_;
};

}  // namespace hidport::testsupport
