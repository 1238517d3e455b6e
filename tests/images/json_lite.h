/*
 * Parses a text into a tree of Value nodes by recursive descent. Parser::value() looks at the next
 * character and either reads a scalar or hands list() a callback that parses one member, which
 * calls value() again. All of them advance the shared position i_, and a false result passes
 * straight up to parse(), which may leave the output partly filled.
 */
#pragma once
// Enough JSON for the fixtures' expected files: objects, arrays, strings,
// numbers, booleans and null. Malformed text makes parse() false.
#include <cctype>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace jsonlite {

struct Value {
    enum Kind { null, boolean, number, string, array, object } kind = null;
    bool b = false;
    double n = 0;
    std::string s;
    std::vector<Value> items;
    std::map<std::string, Value> fields;

    // A missing key gives a shared null Value, so lookups can be chained and asInt() then yields
    // 0. Use has() to tell a missing field from one that is null.
    const Value& operator[](const std::string& key) const {
        static const Value none;
        auto it = fields.find(key);
        return it == fields.end() ? none : it->second;
    }
    bool has(const std::string& key) const { return fields.count(key) != 0; }
    int asInt() const { return int(n); }
};

class Parser {
public:
    explicit Parser(const std::string& text) : t_(text) {}
    // Only white space may follow the value; other trailing text makes the parse fail.
    bool parse(Value& out) { return value(out) && (ws(), i_ == t_.size()); }

private:
    char peek() const { return i_ < t_.size() ? t_[i_] : '\0'; }
    void ws() {
        while (i_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[i_]))) ++i_;
    }
    bool word(const char* w) {
        const std::string s(w);
        if (t_.compare(i_, s.size(), s) != 0) return false;
        i_ += s.size();
        return true;
    }
    bool str(std::string& out) {
        if (peek() != '"') return false;
        for (++i_; i_ < t_.size(); ++i_) {
            char c = t_[i_];
            if (c == '"') return ++i_, true;
            if (c == '\\') {
                if (++i_ >= t_.size()) return false;
                c = t_[i_];
                if (c == 'u') {  // only in notes: a placeholder will do
                    // i_ stands on the u, so adding 4 reaches the last hex digit and the loop's
                    // own step passes it. If that jumps beyond the text, the loop ends and the
                    // string is refused as unclosed.
                    i_ += 4;
                    c = '?';
                } else if (c == 'n') {
                    c = '\n';
                }
            }
            out += c;
        }
        return false;
    }
    template <class Item>
    bool list(char close, Item item) {
        // Steps over the opening bracket, which the caller has only peeked at. After a comma
        // another item is required, so [1,] fails.
        ++i_;
        ws();
        if (peek() == close) return ++i_, true;
        for (;;) {
            if (!item()) return false;
            ws();
            if (peek() == ',') {
                ++i_;
                continue;
            }
            return peek() == close ? (++i_, true) : false;
        }
    }
    bool value(Value& v) {
        ws();
        switch (peek()) {
            case '{':
                v.kind = Value::object;
                return list('}', [&] {
                    ws();
                    std::string key;
                    if (!str(key)) return false;
                    ws();
                    if (peek() != ':') return false;
                    ++i_;
                    return value(v.fields[key]);
                });
            case '[':
                v.kind = Value::array;
                return list(']', [&] {
                    // The element is added first and filled in place; nested arrays grow their own
                    // vectors, so the reference stays valid.
                    v.items.emplace_back();
                    return value(v.items.back());
                });
            case '"': v.kind = Value::string; return str(v.s);
            default: break;
        }
        if (word("true")) return v.kind = Value::boolean, v.b = true, true;
        if (word("false")) return v.kind = Value::boolean, true;
        // The kind is left alone because a new Value is already null.
        if (word("null")) return true;
        const char* start = t_.c_str() + i_;
        char* end = nullptr;
        v.n = std::strtod(start, &end);
        if (end == start) return false;
        v.kind = Value::number;
        i_ += size_t(end - start);
        return true;
    }

    // Held by reference, so the text must outlive the parser.
    const std::string& t_;
    size_t i_ = 0;
};

}  // namespace jsonlite
