// A small JSON writer: compact output, commas and escapes handled here.
#pragma once

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace hidport::tool {

class JsonWriter {
public:
    explicit JsonWriter(std::ostream& stream) : out(stream) {}

    JsonWriter& BeginObject() { return Open('{'); }
    JsonWriter& EndObject() { return Close('}'); }
    JsonWriter& BeginArray() { return Open('['); }
    JsonWriter& EndArray() { return Close(']'); }

    JsonWriter& Key(const std::string& name) {
        Separate();
        String(name);
        out << ':';
        afterKey = true;
        return *this;
    }
    JsonWriter& Value(bool value) { return Raw(value ? "true" : "false"); }
    JsonWriter& Value(long long value) { return Raw(std::to_string(value)); }
    JsonWriter& Value(unsigned long long value) { return Raw(std::to_string(value)); }
    JsonWriter& Value(int value) { return Value(static_cast<long long>(value)); }
    JsonWriter& Value(long value) { return Value(static_cast<long long>(value)); }
    JsonWriter& Value(unsigned value) { return Value(static_cast<unsigned long long>(value)); }
    JsonWriter& Value(unsigned long value) { return Value(static_cast<unsigned long long>(value)); }
    JsonWriter& Value(unsigned short value) { return Value(static_cast<unsigned long long>(value)); }
    JsonWriter& Value(const std::string& value) {
        Separate();
        String(value);
        return *this;
    }
    JsonWriter& Value(const char* value) { return Value(std::string(value)); }

    template <typename T>
    JsonWriter& Field(const std::string& name, const T& value) {
        return Key(name).Value(value);
    }

private:
    JsonWriter& Open(char bracket) {
        Separate();
        out << bracket;
        first.push_back(true);
        return *this;
    }
    JsonWriter& Close(char bracket) {
        out << bracket;
        first.pop_back();
        return *this;
    }
    JsonWriter& Raw(const std::string& text) {
        Separate();
        out << text;
        return *this;
    }
    // A comma before every element but the first of its container.
    void Separate() {
        if (afterKey) {
            afterKey = false;
            return;
        }
        if (first.empty()) return;
        if (!first.back()) out << ',';
        first.back() = false;
    }
    void String(const std::string& text) {
        out << '"';
        for (unsigned char c : text) {
            if (c == '"' || c == '\\') {
                out << '\\' << c;
            } else if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out << escaped;
            } else {
                out << c;
            }
        }
        out << '"';
    }

    std::ostream& out;
    std::vector<bool> first;
    bool afterKey = false;
};

}  // namespace hidport::tool
