/*
 * Builds JSON text in out through streamed calls. Each value or container start goes through Key,
 * which uses the first stack (one entry per open container, true until it holds an item) to place
 * commas, newlines and two-space indents. In the pretty mode every top-level container ends with a
 * newline; with oneLine_ set, no newlines or indents are written. Each End call must follow its
 * matching Begin.
 */
#include "files/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

void CJsonWriter::Key(const char* key) {
    // With no open container, no comma or newline is written; a null key writes a bare value, as
    // array items and the top level need.
    if (!first.empty()) {
        if (!first.back()) out += ',';
        first.back() = false;
        if (!oneLine_) {
            out += '\n';
            out.append(2 * first.size(), ' ');
        }
    }
    if (key != nullptr) {
        out += Quote(key);
        out += oneLine_ ? ":" : ": ";
    }
}

void CJsonWriter::Value(const char* key, const std::string& json) {
    Key(key);
    // Pasted JSON keeps its own layout: trailing newlines and spaces go, and each inner newline is
    // followed by this depth's indent, so a nested document lines up; in one-line mode its
    // newlines are dropped.
    std::string text = json;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // A writer's newlines all lie between tokens, never inside a string.
    const std::string indent(oneLine_ ? 0 : 2 * first.size(), ' ');
    for (const char ch : text) {
        if (ch == '\n' && oneLine_) continue;
        out += ch;
        if (ch == '\n') out += indent;
    }
}

void CJsonWriter::BeginObject(const char* key) {
    Key(key);
    out += '{';
    first.push_back(true);
}

void CJsonWriter::BeginArray(const char* key) {
    Key(key);
    out += '[';
    first.push_back(true);
}

void CJsonWriter::EndObject() {
    // An empty container closes on the same line, giving {} or [].
    const bool empty = first.back();
    first.pop_back();
    if (!empty && !oneLine_) {
        out += '\n';
        out.append(2 * first.size(), ' ');
    }
    out += '}';
    if (first.empty() && !oneLine_) out += '\n';
}

void CJsonWriter::EndArray() {
    const bool empty = first.back();
    first.pop_back();
    if (!empty && !oneLine_) {
        out += '\n';
        out.append(2 * first.size(), ' ');
    }
    out += ']';
    if (first.empty() && !oneLine_) out += '\n';
}

void CJsonWriter::Number(const char* key, double value) {
    Key(key);
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buf[32];
    // to_chars without a format gives the shortest text that reads back to the same double, for
    // example 0.1 as "0.1"; NaN and infinities, which JSON lacks, became null above.
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

void CJsonWriter::Integer(const char* key, long long value) {
    Key(key);
    out += std::to_string(value);
}

void CJsonWriter::String(const char* key, const std::string& value) {
    Key(key);
    out += Quote(value);
}

void CJsonWriter::Bool(const char* key, bool value) {
    Key(key);
    out += value ? "true" : "false";
}

std::string CJsonWriter::Quote(const std::string& value) {
    std::string q = "\"";
    for (unsigned char c : value) {
        switch (c) {
            case '"':
                q += "\\\"";
                break;
            case '\\':
                q += "\\\\";
                break;
            case '\n':
                q += "\\n";
                break;
            case '\r':
                q += "\\r";
                break;
            case '\t':
                q += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04x", c);
                    q += esc;
                } else {
                    q += static_cast<char>(c);
                }
        }
    }
    q += '"';
    return q;
}
