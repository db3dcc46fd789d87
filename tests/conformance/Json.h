// A small JSON reader for the conformance data: objects keep their key order,
// numbers are integers (the reference writes nothing else).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace hidport::conformance {

class Json {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    // Parses a whole document; on malformed text returns false and says where.
    static bool Parse(const std::string& text, Json& out, std::string& error);

    Kind kind() const { return kind_; }
    bool IsNull() const { return kind_ == Kind::Null; }
    std::int64_t Number() const { return number_; }
    const std::string& String() const { return string_; }
    const std::vector<Json>& Items() const { return items_; }
    const std::vector<std::pair<std::string, Json>>& Members() const { return members_; }

    // The member `key` of an object; a shared null value when absent.
    const Json& operator[](const std::string& key) const;
    bool Has(const std::string& key) const;

private:
    friend class JsonReader;
    Kind kind_ = Kind::Null;
    bool bool_ = false;
    std::int64_t number_ = 0;
    std::string string_;
    std::vector<Json> items_;
    std::vector<std::pair<std::string, Json>> members_;
};

}  // namespace hidport::conformance
