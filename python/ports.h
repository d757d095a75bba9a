// The serial ports for pelkor.list_ports(), as pelkor-measure --list-ports lists
// them. Platform code: ports_posix.cpp (the COM database lives in the profile).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "comlink/com_database.h"
#include "measurement/instrument_route.h"

// Loads the COM database of the profile at profilePath, numbers the serial devices
// seen for the first time (saving them there, as the dialog and --list-ports do),
// and lists every COM number in use and every device present. Problems with the
// profile go to *warnings; what could be read is listed.
std::vector<ComPortRow> ListPorts(const std::string& profilePath, std::string* warnings);

// The COM device map is process-wide: one caller at a time sets it up, connects
// through it or clears it (the port listing and every instrument).
std::mutex& DeviceMapLock();
