// The --port forms pelkor and pelkor-measure both take, and those they refuse:
// one table, run through the parser itself and through each program's command line.
#pragma once

#include <vector>

struct PortCase {
    const char* text;
    bool accepted;
    int comPort;                    // accepted: the COM number (0 for a bare path)
    const char* path;               // accepted: the device path ("" for a bare COMn)
    std::vector<const char*> says;  // refused: each must be in the message
};

inline const std::vector<PortCase>& PortCases() {
    static const std::vector<PortCase> cases = {
        {"COM1", true, 1, "", {}},
        {"COM16", true, 16, "", {}},
        {"com3", true, 3, "", {}},
        {"Com3", true, 3, "", {}},
        {"COM3=/dev/ttyUSB0", true, 3, "/dev/ttyUSB0", {}},
        {"com12=/dev/serial/by-id/usb-FTDI-if00-port0",
         true,
         12,
         "/dev/serial/by-id/usb-FTDI-if00-port0",
         {}},
        {"/dev/serial/by-id/usb-FTDI-if00-port0",
         true,
         0,
         "/dev/serial/by-id/usb-FTDI-if00-port0",
         {}},
        {"/dev/pts/4", true, 0, "/dev/pts/4", {}},
        {"COM0", false, 0, "", {"'COM0'", "COM1 to COM16"}},
        {"COM17", false, 0, "", {"'COM17'", "COM1 to COM16"}},
        {"COM-1", false, 0, "", {"'COM-1'"}},
        {"COM+3", false, 0, "", {"'COM+3'"}},
        {"COM3x", false, 0, "", {"'COM3x'"}},
        {"COM 3", false, 0, "", {"'COM 3'"}},
        {"COM", false, 0, "", {"'COM'"}},
        {"COM99999999999", false, 0, "", {"'COM99999999999'", "COM1 to COM16"}},
        {"ttyS0", false, 0, "", {"'ttyS0'", "COMn=PATH", "device path"}},
        {"dev/ttyUSB0", false, 0, "", {"'dev/ttyUSB0'", "device path"}},
        {"", false, 0, "", {"''"}},
        {"COM3=", false, 0, "", {"'COM3='", "path is empty"}},
        {"COM3=ttyUSB0", false, 0, "", {"'COM3=ttyUSB0'", "absolute"}},
        {"COM17=/dev/ttyUSB0", false, 0, "", {"'COM17=/dev/ttyUSB0'", "COM1 to COM16"}},
    };
    return cases;
}
