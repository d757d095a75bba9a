/*
 * Parses pelkor's command line into AppOptions and writes its help and version text. A single
 * table of QCommandLineOption feeds both the parser and AppUsage, so the help lists what the
 * parser accepts. ParseAppOptions hands the arguments to QCommandLineParser, rejects unknown
 * options and positional arguments, and then sorts each --port value into a dialog COM number, a
 * COMn=PATH override or a device path, refusing values that conflict.
 */
#include "ui/app/options.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include "measurement/port_name.h"
#include "pelkor_version.h"

namespace {

// The options of pelkor, with their help; the help text is made from this table.
QList<QCommandLineOption> Table(const QString& program) {
    // program only appears in the profile option's default file name; the parser gets "pelkor",
    // the usage text the real name.
    return {
        QCommandLineOption(QStringLiteral("demo"),
                           QStringLiteral("start the stand-in instrument on a pseudo-terminal and\n"
                                          "connect the dialog's COM port to it")),
        QCommandLineOption(QStringLiteral("port"),
                           QStringLiteral("COMn: connect on COMn (n = 1..16; kept in the profile\n"
                                          "as if chosen in the dialog); COMn=PATH: COMn opens the\n"
                                          "device PATH, may be repeated; PATH: the dialog's COM\n"
                                          "port opens the device PATH (PATH absolute)"),
                           QStringLiteral("PORT")),
        QCommandLineOption(QStringLiteral("profile"),
                           QStringLiteral("keep the settings in this INI file instead of\n"
                                          "$XDG_CONFIG_HOME/pelkor/") +
                               program + QStringLiteral(".INI"),
                           QStringLiteral("PATH")),
        QCommandLineOption({QStringLiteral("help"), QStringLiteral("h")},
                           QStringLiteral("show this text")),
        QCommandLineOption(QStringLiteral("version"), QStringLiteral("show the version")),
    };
}

std::string Quoted(const QString& text) {
    return "'" + text.toStdString() + "'";
}

}  // namespace

bool ParseAppOptions(const std::vector<std::string>& args, AppOptions* options,
                     std::string* error) {
    QCommandLineParser parser;
    parser.addOptions(Table(QStringLiteral("pelkor")));
    // QCommandLineParser takes the first entry as the program's name, so one is put in front.
    QStringList arguments{QStringLiteral("pelkor")};  // the parser skips the program's name
    for (const std::string& a : args) arguments << QString::fromStdString(a);
    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            const QString& name = unknown.front();
            *error = "unknown option " +
                     Quoted((name.size() > 1 ? QStringLiteral("--") : QStringLiteral("-")) + name) +
                     " (see --help)";
        } else {
            *error =
                parser.errorText().toStdString();  // "Missing value after '--port'." and the like
        }
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *error =
            "unexpected argument " + Quoted(parser.positionalArguments().front()) + " (see --help)";
        return false;
    }
    // Filled apart and copied into *options only on success, so a failed parse leaves *options as
    // it was.
    AppOptions result;
    result.demo = parser.isSet(QStringLiteral("demo"));
    result.help = parser.isSet(QStringLiteral("help"));
    result.version = parser.isSet(QStringLiteral("version"));
    if (parser.isSet(QStringLiteral("profile"))) {
        result.profilePath = parser.value(QStringLiteral("profile")).toStdString();
        // "--profile=" gives an empty value, which is refused instead of falling back to the
        // default path.
        if (result.profilePath.empty()) {
            *error = "--profile needs a file path";
            return false;
        }
    }
    for (const QString& value : parser.values(QStringLiteral("port"))) {
        PortName port;
        std::string why;
        if (!ParsePortName(value.toStdString(), &port, &why)) {
            *error = "--port " + why;
            return false;
        }
        // Both a COM number and a path make an override, and a repeated COMn=PATH for the same
        // COMn keeps the last path; a COM number alone picks the dialog's port; a path alone is
        // the device it opens.
        if (port.comPort != 0 && !port.path.empty()) {
            result.ports[port.comPort] = port.path;
        } else if (port.comPort != 0) {
            // The same COMn given twice is accepted; two different ones are refused.
            if (result.comPort != 0 && result.comPort != port.comPort) {
                *error = "--port " + Quoted(value) + ": the dialog's port is COM" +
                         std::to_string(result.comPort) + " already; give one COMn";
                return false;
            }
            result.comPort = port.comPort;
        } else {
            if (!result.devicePath.empty() && result.devicePath != port.path) {
                *error = "--port " + Quoted(value) + ": the dialog's port opens " +
                         result.devicePath + " already; give one PATH";
                return false;
            }
            result.devicePath = port.path;
        }
    }
    // Both would set the device of the dialog's port, so only one of them is allowed.
    if (result.demo && !result.devicePath.empty()) {
        *error = "--demo and --port " + result.devicePath +
                 " both name the device of the dialog's port; give one of them";
        return false;
    }
    *options = result;
    return true;
}

std::string AppUsage(const std::string& program) {
    std::string text = "Usage: " + program +
                       " [options]\n"
                       "Spectrum analyser for the serial data-acquisition instrument.\n"
                       "\n"
                       "Options:\n";
    // "  --help, -h" is 12 characters and gets 13 spaces to reach column 25; a row already at 25
    // or longer gets a single space.
    constexpr int kColumn = 25;
    for (const QCommandLineOption& option : Table(QString::fromStdString(program))) {
        std::string names;
        // Names come in the option's order, so {"help", "h"} gives "--help, -h".
        for (const QString& name : option.names()) {
            names += (names.empty() ? "" : ", ") + std::string(name.size() > 1 ? "--" : "-") +
                     name.toStdString();
        }
        std::string row = "  " + names;
        if (!option.valueName().isEmpty()) row += " " + option.valueName().toStdString();
        row += std::string(row.size() < kColumn ? kColumn - row.size() : 1, ' ');
        // Each line of a description goes on its own row; after the first, the row is blank up to
        // the column, so continuations line up.
        for (const QString& line : option.description().split(QLatin1Char('\n'))) {
            text += row + line.toStdString() + "\n";
            row = std::string(kColumn, ' ');
        }
    }
    return text;
}

std::string AppVersion(const std::string& program) {
    return program + " " + kPelkorVersion + "\n";
}
