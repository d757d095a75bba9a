// A small JSON writer: objects and arrays in order, two-space indentation
// (or one line).
#pragma once

#include <string>
#include <vector>

class CJsonWriter {
  public:
    // oneLine: no newlines or indentation and no space after the colon, for
    // records that must stay one line each (JSON Lines).
    explicit CJsonWriter(bool oneLine = false) : oneLine_(oneLine) {}
    void BeginObject(const char* key = nullptr);
    void EndObject();
    void BeginArray(const char* key = nullptr);
    void EndArray();
    void Number(const char* key, double value);  // not finite: null
    void Integer(const char* key, long long value);
    void String(const char* key, const std::string& value);
    void Bool(const char* key, bool value);
    // A whole JSON value another writer made (a record within a record), taken
    // as it stands but for its indentation and its closing newline.
    void Value(const char* key, const std::string& json);

    // The document so far, ending with a newline once every object is closed.
    const std::string& Text() const { return out; }

    static std::string Quote(const std::string& value);

  private:
    void Key(const char* key);
    std::string out;
    std::vector<bool> first;  // per open container: nothing written into it yet
    bool oneLine_ = false;
};
