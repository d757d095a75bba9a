/*
 * Lists the COM ports on POSIX systems. SetUpDatabase loads the profile's COM store into a
 * CComDatabase, and a load or set-up problem only adds a warning. ListComPorts then pairs that
 * database with the serial devices found now, and the device map is cleared afterwards. The rows
 * become an aligned text table or JSON, which goes to the output stream or is written atomically
 * to a file.
 */
#include <algorithm>
#include <cmath>

#include "files/json.h"
#include "cli/list_ports.h"
#include "cli/measure.h"
#include "comlink/device_map.h"
#include "measurement/com_store.h"
#include "files/atomic_file.h"
#include "measurement/ini_profile.h"

namespace {

// An empty field shows as "-", so no column is left blank in the table.
std::string Cell(const std::string& text) {
    return text.empty() ? "-" : text;
}

}  // namespace

std::string FormatPortTable(const std::vector<ComPortRow>& rows) {
    // With no rows there is no heading either, only this sentence.
    if (rows.empty()) return "No serial ports found.\n";
    struct Line {
        std::string com, node, description, usb, driver, path;
    };
    // The heading is the first line, so the column widths below also take the heading words into
    // account.
    std::vector<Line> lines{{"PORT", "DEVICE", "DESCRIPTION", "USB ID", "DRIVER", "PATH"}};
    for (const ComPortRow& r : rows) {
        Line l;
        // A number of 0 means the port has no COM number, shown as "-".
        l.com = r.number != 0 ? "COM" + std::to_string(r.number) : "-";
        l.node = r.present ? r.device.devicePath : "(absent)";
        l.description = r.present ? Cell(r.device.Description()) : "-";
        l.usb = r.present ? Cell(r.device.usbId) : "-";
        l.driver = r.present ? Cell(r.device.driver) : "-";
        l.path = r.path;
        lines.push_back(std::move(l));
    }
    // Only the first five columns are padded; PATH comes last, so it is never padded.
    std::size_t width[5] = {};
    for (const Line& l : lines) {
        const std::string* cells[5] = {&l.com, &l.node, &l.description, &l.usb, &l.driver};
        for (int i = 0; i < 5; ++i) width[i] = std::max(width[i], cells[i]->size());
    }
    std::string out;
    for (const Line& l : lines) {
        const std::string* cells[5] = {&l.com, &l.node, &l.description, &l.usb, &l.driver};
        for (int i = 0; i < 5; ++i) {
            out += *cells[i];
            // Each cell is padded to its column's width plus two spaces. In a column 6 wide,
            // "COM3" gets 4 spaces after it.
            out.append(width[i] - cells[i]->size() + 2, ' ');
        }
        out += l.path + "\n";
    }
    return out;
}

std::string FormatPortJson(const std::vector<ComPortRow>& rows) {
    CJsonWriter json;
    json.BeginObject();
    json.BeginArray("ports");
    for (const ComPortRow& r : rows) {
        json.BeginObject();
        if (r.number != 0) {
            json.Integer("com", r.number);
        } else {
            json.Number("com", std::nan(""));  // null: no number
        }
        json.String("path", r.path);
        json.Bool("present", r.present);
        json.Bool("saved", r.saved);
        // The device fields are written only for ports that are present; an absent port has just
        // com, path, present and saved.
        if (r.present) {
            json.String("device", r.device.devicePath);
            json.String("byId", r.device.byIdPath);
            json.String("description", r.device.Description());
            json.String("driver", r.device.driver);
            json.String("usbId", r.device.usbId);
            json.String("manufacturer", r.device.manufacturer);
            json.String("product", r.device.product);
            json.String("serial", r.device.serialNumber);
        }
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    return json.Text();
}

namespace {

void SetUpDatabase(const std::string& profilePath, const std::map<int, std::string>& overrides,
                   std::ostream& err, CComDatabase* database) {
    CIniProfile profile(profilePath);
    // A profile that fails to load does not stop the listing; it is reported, and the numbers
    // given now are not saved.
    if (!profile.LoadError().empty()) {
        err << "pelkor-measure: " << profilePath << ": " << profile.LoadError()
            << " (COM numbers are not kept)\n";
    }
    std::string error;
    // A set-up failure is also reported only as a warning, and the listing goes on with whatever
    // the database holds.
    if (!SetUpComPorts(*database, ProfileComStore(profile), overrides, ActiveDiscoveryOs(),
                       &error)) {
        err << "pelkor-measure: " << profilePath << ": " << error << "\n";
    }
}

}  // namespace

int ListPorts(const std::string& profilePath, const std::string& jsonPath, std::ostream& out,
              std::ostream& err) {
    CComDatabase database;
    SetUpDatabase(profilePath, {}, err, &database);
    const std::vector<ComPortRow> rows =
        ListComPorts(database, ListSerialDevices(ActiveDiscoveryOs()), ActiveDiscoveryOs());
    // The device map is cleared once the rows are built, before anything is printed or written.
    ClearComDevices();
    // An empty --json gives the text table. "-" sends the JSON to out, and any other path is
    // written atomically; a failed write gives kExitOutputFailed.
    if (jsonPath.empty()) {
        out << FormatPortTable(rows);
        return kExitMeasured;
    }
    const std::string json = FormatPortJson(rows);
    if (jsonPath == "-") {
        out << json;
        return kExitMeasured;
    }
    std::string error;
    if (!WriteFileAtomically(jsonPath, json, &error)) {
        err << "pelkor-measure: --json: " << error << "\n";
        return kExitOutputFailed;
    }
    return kExitMeasured;
}
