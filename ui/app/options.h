// Command line of `pelkor`.
#pragma once

#include <map>
#include <string>
#include <vector>

struct AppOptions {
    bool demo = false;
    bool help = false;
    bool version = false;
    std::string profilePath;           // empty: the default location
    std::map<int, std::string> ports;  // COMn -> device path, from --port COMn=PATH
    int comPort = 0;                   // --port COMn: the dialog's port; 0: the profile's
    std::string devicePath;            // --port PATH: the device the dialog's port opens
};

// Parses argv[1..] with QCommandLineParser. On a bad argument returns false and
// says why in *error, naming the value and what was expected; *options is then
// unchanged.
bool ParseAppOptions(const std::vector<std::string>& args, AppOptions* options, std::string* error);

// The --help text for the executable `program`.
std::string AppUsage(const std::string& program);

// The --version line for the executable `program`: its name and the project's version.
std::string AppVersion(const std::string& program);
