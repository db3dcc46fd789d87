// A minimal JSON reader for the tool's tests: objects, arrays, integers,
// strings, booleans and null; throws std::runtime_error on anything else.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tooltest {

struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    long long number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> fields;

    const Json& operator[](const std::string& key) const {
        auto it = fields.find(key);
        if (kind != Object || it == fields.end()) throw std::runtime_error("no field " + key);
        return it->second;
    }
    const Json& operator[](std::size_t index) const {
        if (kind != Array || index >= items.size()) throw std::runtime_error("no item");
        return items[index];
    }
};

class JsonReader {
public:
    static Json Parse(const std::string& text) {
        JsonReader reader(text);
        Json value = reader.Value();
        reader.Space();
        if (reader.pos != text.size()) throw std::runtime_error("text after the JSON value");
        return value;
    }

private:
    explicit JsonReader(const std::string& t) : text(t) {}

    void Space() {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\n' || text[pos] == '\t' || text[pos] == '\r'))
            ++pos;
    }
    char Peek() {
        Space();
        if (pos >= text.size()) throw std::runtime_error("unexpected end of JSON");
        return text[pos];
    }
    void Expect(char c) {
        if (Peek() != c) throw std::runtime_error(std::string("expected ") + c + " at " + std::to_string(pos));
        ++pos;
    }
    bool Word(const char* word) {
        const std::string w(word);
        if (text.compare(pos, w.size(), w) != 0) return false;
        pos += w.size();
        return true;
    }
    std::string StringBody() {
        Expect('"');
        std::string s;
        while (pos < text.size() && text[pos] != '"') {
            if (text[pos] == '\\') {
                ++pos;
                if (pos < text.size() && text[pos] == 'u') {
                    s += static_cast<char>(std::stoi(text.substr(pos + 1, 4), nullptr, 16));
                    pos += 5;
                    continue;
                }
            }
            if (pos < text.size()) s += text[pos++];
        }
        Expect('"');
        return s;
    }
    Json Value() {
        Json v;
        const char c = Peek();
        if (c == '{') {
            v.kind = Json::Object;
            ++pos;
            if (Peek() == '}') return ++pos, v;
            do {
                std::string key = StringBody();
                Expect(':');
                if (v.fields.count(key)) throw std::runtime_error("duplicate key " + key);
                v.fields[key] = Value();
            } while (Peek() == ',' && ++pos);
            Expect('}');
        } else if (c == '[') {
            v.kind = Json::Array;
            ++pos;
            if (Peek() == ']') return ++pos, v;
            do v.items.push_back(Value());
            while (Peek() == ',' && ++pos);
            Expect(']');
        } else if (c == '"') {
            v.kind = Json::String;
            v.text = StringBody();
        } else if (Word("true")) {
            v.kind = Json::Bool;
            v.boolean = true;
        } else if (Word("false")) {
            v.kind = Json::Bool;
        } else if (Word("null")) {
        } else {
            std::size_t used = 0;
            v.kind = Json::Number;
            v.number = std::stoll(text.substr(pos), &used);
            pos += used;
        }
        return v;
    }

    const std::string& text;
    std::size_t pos = 0;
};

}  // namespace tooltest
