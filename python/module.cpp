// The Python module `pelkor`: a thin binding over the C++ libraries. Every
// figure comes from the same code as the dialog's and pelkor-measure's.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "files/recording_reader.h"
#include "pelkor_version.h"
#include "python/block_analysis.h"
#include "python/instrument_session.h"
#include "python/ports.h"

namespace py = pybind11;

namespace {

// The figures of one analysis, as Python objects.
struct Peak {
    int bin = 0;
    double frequencyHz = 0.0;
    double level = 0.0;
    double levelDbm = 0.0;
};

struct OverRangeCount {
    int samples = 0;
    int low = 0;
    int high = 0;
    int total = 0;
};

struct Metrics {
    bool valid = false;
    double fundamentalHz = 0.0;
    double fundamentalLevel = 0.0;
    double thdPercent = 0.0;
    double thdDb = 0.0;
    double thdnPercent = 0.0;
    double thdnDb = 0.0;
    double sinadDb = 0.0;
    double snrDb = 0.0;
    double enob = 0.0;
    double sfdrDb = 0.0;
    double noiseLevel = 0.0;
};

struct Analysis {
    py::array_t<double> spectrum;
    py::array_t<double> frequencies;
    std::string unit;
    std::string window;
    double rate = 0.0;
    int n = 0;
    int blocks = 0;
    int fundamentalBin = 0;
    int fundamentalHz = 0;
    double fundamentalLevel = 0.0;
    double fundamentalLevelDbm = 0.0;
    double thdPercent = 0.0;
    std::vector<Peak> peaks;
    Metrics metrics;
    OverRangeCount overRange;
    double coherentGain = 0.0;
    double enbwBins = 0.0;
    double rbwHz = 0.0;
};

int AveragingMode(const py::object& average) {
    if (average.is_none()) return 0;
    if (py::isinstance<py::bool_>(average)) {
        throw py::value_error("average " + std::string(py::str(average)) +
                              ": expected None, \"off\", \"on\" or \"10\"");
    }
    if (py::isinstance<py::int_>(average) && average.cast<long long>() == 10) return 2;
    if (py::isinstance<py::str>(average)) {
        std::string text = average.cast<std::string>();
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (text == "off") return 0;
        if (text == "on") return 1;
        if (text == "10") return 2;
    }
    throw py::value_error("average " + std::string(py::repr(average)) +
                          ": expected None, \"off\", \"on\" or \"10\"");
}

// A numpy array over memory that `owner` keeps; the array holds the owner.
template <typename Owner>
py::array_t<double> ArrayOwning(Owner* owner, const double* data, py::ssize_t size) {
    py::capsule keep(owner, [](void* p) { delete static_cast<Owner*>(p); });
    return py::array_t<double>({size}, {static_cast<py::ssize_t>(sizeof(double))}, data, keep);
}

// The settings of analyse() and of the instrument's blocks, from Python's words.
BlockSettings ParseBlockSettings(double rate, const std::string& window, const std::string& unit,
                                 double gain, const py::object& average) {
    BlockSettings settings;
    std::string error;
    if (!ParseWindow(window, &settings.window, &error)) throw py::value_error(error);
    if (!ParseUnit(unit, &settings.unit, &error)) throw py::value_error(error);
    settings.sampleRate = rate;
    settings.gain = gain;
    settings.averagingMode = AveragingMode(average);
    return settings;
}

// Runs the chain over blocks x n volts at data with the GIL released; Ctrl-C
// stops it between blocks. Raises ValueError or KeyboardInterrupt.
Analysis RunAnalysis(const double* data, int n, int blocks, const BlockSettings& settings) {
    std::string error;
    if (!CheckBlockSettings(settings, n, blocks, &error)) throw py::value_error(error);
    const std::size_t count = static_cast<std::size_t>(n) * blocks;
    auto result = std::make_unique<BlockAnalysis>();
    bool interrupted = false;
    bool done = false;
    {
        py::gil_scoped_release unlocked;
        for (std::size_t i = 0; i < count; ++i) {
            if (!std::isfinite(data[i])) {
                error = "sample " + std::to_string(i) + " is " +
                        (std::isnan(data[i]) ? "nan" : "infinite") + ": expected a finite voltage";
                break;
            }
        }
        if (error.empty()) {
            // Between blocks the interpreter gets to see a Ctrl-C.
            auto goOn = [&interrupted]() {
                py::gil_scoped_acquire locked;
                if (PyErr_CheckSignals() != 0) interrupted = true;
                return !interrupted;
            };
            done = AnalyseBlocks(data, n, blocks, settings, goOn, result.get(), &error);
        }
    }
    if (!done) {
        if (interrupted) throw py::error_already_set();
        throw py::value_error(error);
    }

    Analysis a;
    const double rate = settings.sampleRate;
    const py::ssize_t size = n / 2 + 1;
    // The spectrum is handed over where it was computed, without a copy.
    if (result->levels.empty()) {
        MeasurementState* state = result->state.release();
        a.spectrum = ArrayOwning(state, state->spectrum, size);
    } else {
        auto* levels = new std::vector<double>(std::move(result->levels));
        a.spectrum = ArrayOwning(levels, levels->data(), size);
    }
    a.frequencies = py::array_t<double>(size);
    double* f = a.frequencies.mutable_data();
    for (py::ssize_t k = 0; k < size; ++k) f[k] = static_cast<double>(k) * rate / n;
    a.unit = UnitName(settings.unit);
    a.window = WindowName(settings.window);
    a.rate = rate;
    a.n = n;
    a.blocks = blocks;
    a.fundamentalBin = result->fundamentalBin;
    a.fundamentalHz = result->fundamentalHz;
    a.fundamentalLevel = result->fundamentalLevel;
    a.fundamentalLevelDbm = result->fundamentalLevelDbm;
    a.thdPercent = result->thdPercent;
    for (const PeakFound& p : result->peaks)
        a.peaks.push_back({p.bin, p.frequencyHz, p.level, p.levelDbm});
    const DistortionMetrics& m = result->metrics;
    a.metrics = {m.valid,
                 m.fundamentalFrequency,
                 result->metricLevels.fundamental,
                 m.thdPercent,
                 m.thdDb,
                 m.thdnPercent,
                 m.thdnDb,
                 m.sinadDb,
                 m.snrDb,
                 m.enob,
                 m.sfdrDb,
                 result->metricLevels.noise};
    a.overRange = {result->overRangeLow + result->overRangeHigh, result->overRangeLow,
                   result->overRangeHigh, result->sampleTotal};
    a.coherentGain = result->windowFigures.coherentGain;
    a.enbwBins = result->windowFigures.enbwBins;
    a.rbwHz = result->rbwHz;
    return a;
}

Analysis Analyse(const py::array_t<double, py::array::c_style | py::array::forcecast>& samples,
                 double rate, const std::string& window, const std::string& unit, double gain,
                 const py::object& average) {
    const BlockSettings settings = ParseBlockSettings(rate, window, unit, gain, average);
    int n = 0;
    int blocks = 0;
    if (samples.ndim() == 1) {
        n = static_cast<int>(std::min<py::ssize_t>(samples.shape(0), 1 << 30));
        blocks = 1;
    } else if (samples.ndim() == 2) {
        n = static_cast<int>(std::min<py::ssize_t>(samples.shape(1), 1 << 30));
        blocks = static_cast<int>(std::min<py::ssize_t>(samples.shape(0), 1 << 30));
    } else {
        throw py::value_error("samples with " + std::to_string(samples.ndim()) +
                              " dimensions: expected one block (1-D) or blocks in rows (2-D)");
    }
    return RunAnalysis(samples.data(), n, blocks, settings);
}

py::list PortList(const py::object& profile) {
    const std::string path =
        profile.is_none() ? DefaultProfilePath() : py::str(profile).cast<std::string>();
    std::string warnings;
    std::vector<ComPortRow> rows;
    {
        py::gil_scoped_release unlocked;
        rows = ListPorts(path, &warnings);
    }
    if (!warnings.empty()) {
        while (!warnings.empty() && warnings.back() == '\n') warnings.pop_back();
        PyErr_WarnEx(PyExc_RuntimeWarning, warnings.c_str(), 1);
    }
    py::list out;
    for (const ComPortRow& r : rows) {
        py::dict port;
        port["com"] = r.number != 0 ? py::object(py::int_(r.number)) : py::none();
        port["path"] = r.path;
        port["present"] = r.present;
        port["saved"] = r.inDatabase;
        if (r.present) {
            port["device"] = r.device.devicePath;
            port["by_id"] = r.device.byIdPath;
            port["description"] = r.device.Description();
            port["driver"] = r.device.driver;
            port["usb_id"] = r.device.usbId;
            port["manufacturer"] = r.device.manufacturer;
            port["product"] = r.device.product;
            port["serial"] = r.device.serialNumber;
        }
        out.append(port);
    }
    return out;
}

// A block from the instrument, with its analysis.
struct Block {
    py::array_t<double> samples;
    py::array_t<int> counts;
    Analysis result;
    int rate = 0;
    int n = 0;
    int channel = 0;
    int bits = 0;
    long long index = 0;
    long long firstSample = 0;
};

// The exception of an outcome that is not a result, with the module's classes.
[[noreturn]] void RaiseOutcome(py::handle m, Outcome outcome, const std::string& message) {
    const char* name = "Error";
    switch (outcome) {
        case Outcome::NoInstrument:
        case Outcome::LineSettingsFailed:
            name = "NoInstrument";
            break;
        case Outcome::HandshakeFailed:
            name = "HandshakeFailed";
            break;
        case Outcome::Timeout:
            name = "AcquisitionTimeout";
            break;
        case Outcome::LostDevice:
            name = "DeviceLost";
            break;
        case Outcome::KeepsSending:
            name = "KeepsSending";
            break;
        case Outcome::RefusedSettings:
        case Outcome::BadPort:
            throw py::value_error(message);
        default:
            break;
    }
    PyErr_SetString(m.attr(name).ptr(), message.c_str());
    throw py::error_already_set();
}

// The module, borrowed: it lives as long as the interpreter, and a reference
// dropped after the interpreter's end would crash at exit.
py::handle& Module() {
    static py::handle module;
    return module;
}

// The C++ instrument with a lock of its own: one call at a time, whichever thread.
struct PyInstrument {
    std::unique_ptr<CPythonInstrument> instrument = std::make_unique<CPythonInstrument>();
    std::mutex lock;
    long long streams = 0;  // which stream may still read
};

template <typename Work>
Outcome WithoutGil(PyInstrument& self, bool* interrupted, Work work) {
    std::function<bool()> check = [interrupted]() {
        py::gil_scoped_acquire locked;
        if (!*interrupted && PyErr_CheckSignals() != 0) *interrupted = true;
        return *interrupted;
    };
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> hold(self.lock);
    return work(check);
}

Block MakeBlock(ReceivedBlock& received, const AcquisitionSettings& s, const BlockSettings& b) {
    Block block;
    block.rate = s.rate;
    block.n = s.samples;
    block.channel = s.channel;
    block.bits = s.bits;
    block.index = received.index;
    block.firstSample = received.firstSample;
    auto* volts = new std::vector<double>(std::move(received.volts));
    block.samples = ArrayOwning(volts, volts->data(), static_cast<py::ssize_t>(volts->size()));
    block.counts =
        py::array_t<int>(static_cast<py::ssize_t>(received.counts.size()), received.counts.data());
    block.result = RunAnalysis(block.samples.data(), s.samples, 1, b);
    return block;
}

AcquisitionSettings CheckedAcquisition(int rate, int samples, int channel, int bits) {
    AcquisitionSettings s{rate, samples, channel, bits};
    std::string error;
    if (!CheckAcquisitionSettings(s, &error)) throw py::value_error(error);
    return s;
}

std::shared_ptr<PyInstrument> OpenInstrument(const py::object& port, const py::object& profile,
                                             bool demo, const py::object& signals,
                                             const py::object& fault, bool paced) {
    InstrumentSetup setup;
    setup.demo = demo;
    setup.paced = paced;
    if (demo) {
        if (!port.is_none()) throw py::value_error("give a port or demo=True, not both");
        if (!signals.is_none()) {
            if (py::isinstance<py::str>(signals)) {
                setup.signals.push_back(signals.cast<std::string>());
            } else {
                for (const py::handle item : signals) setup.signals.push_back(py::str(item));
            }
        }
        if (!fault.is_none()) setup.fault = py::str(fault).cast<std::string>();
    } else {
        if (port.is_none())
            throw py::value_error("no instrument: give port=\"COMn\", a device path, or demo=True");
        if (!signals.is_none() || !fault.is_none())
            throw py::value_error("signals and fault apply to demo=True only");
        setup.port = py::str(port).cast<std::string>();
        setup.profilePath =
            profile.is_none() ? DefaultProfilePath() : py::str(profile).cast<std::string>();
    }
    auto self = std::make_shared<PyInstrument>();
    std::string message;
    Outcome o;
    {
        py::gil_scoped_release unlocked;
        o = self->instrument->Open(setup, &message);
    }
    if (!self->instrument->Warnings().empty())
        PyErr_WarnEx(PyExc_RuntimeWarning, self->instrument->Warnings().c_str(), 1);
    if (o != Outcome::Connected) RaiseOutcome(Module(), o, message);
    return self;
}

py::object Measure(PyInstrument& self, int rate, int samples, int channel, int bits,
                   const std::string& window, const std::string& unit, double gain,
                   const py::object& average, int blocks) {
    const AcquisitionSettings s = CheckedAcquisition(rate, samples, channel, bits);
    const BlockSettings b = ParseBlockSettings(rate, window, unit, gain, average);
    std::string error;
    if (!CheckBlockSettings(b, samples, blocks, &error)) throw py::value_error(error);
    std::vector<ReceivedBlock> received(static_cast<std::size_t>(blocks));
    bool interrupted = false;
    std::string message;
    ++self.streams;  // a cycle ends any stream
    const Outcome o = WithoutGil(self, &interrupted, [&](const std::function<bool()>& check) {
        for (ReceivedBlock& r : received) {
            const Outcome one = self.instrument->Measure(s, check, &r, &message);
            if (one != Outcome::Measured) return one;
        }
        return Outcome::Measured;
    });
    if (o == Outcome::Interrupted) {
        if (interrupted) throw py::error_already_set();
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        throw py::error_already_set();
    }
    if (o != Outcome::Measured) RaiseOutcome(Module(), o, message);
    if (blocks == 1) return py::cast(MakeBlock(received[0], s, b));
    // Several cycles: the rows averaged as the dialog averages its cycles.
    Block block;
    block.rate = s.rate;
    block.n = s.samples;
    block.channel = s.channel;
    block.bits = s.bits;
    block.index = blocks - 1;
    py::array_t<double> volts(
        {static_cast<py::ssize_t>(blocks), static_cast<py::ssize_t>(samples)});
    py::array_t<int> counts({static_cast<py::ssize_t>(blocks), static_cast<py::ssize_t>(samples)});
    for (int r = 0; r < blocks; ++r) {
        std::copy(received[r].volts.begin(), received[r].volts.end(),
                  volts.mutable_data() + static_cast<std::size_t>(r) * samples);
        std::copy(received[r].counts.begin(), received[r].counts.end(),
                  counts.mutable_data() + static_cast<std::size_t>(r) * samples);
    }
    block.samples = volts;
    block.counts = counts;
    block.result = RunAnalysis(volts.data(), samples, blocks, b);
    return py::cast(block);
}

// The blocks of one stream, in order; ends when the time is up or a break stops it.
struct PyStream {
    std::shared_ptr<PyInstrument> owner;
    long long generation = 0;
    AcquisitionSettings settings;
    BlockSettings blockSettings;
    bool done = false;

    PyStream() = default;
    PyStream(const PyStream&) = delete;
    PyStream& operator=(const PyStream&) = delete;
    // A stream dropped without close() (a break out of `for b in inst.stream()`)
    // stops the instrument all the same.
    ~PyStream() {
        if (done || !owner || owner->streams != generation) return;
        done = true;
        std::lock_guard<std::mutex> hold(owner->lock);
        owner->instrument->StopStream();
    }

    void Close() {
        if (done) return;
        done = true;
        if (owner->streams != generation) return;
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> hold(owner->lock);
        owner->instrument->StopStream();
    }

    Block Next() {
        if (done || owner->streams != generation) {
            done = true;
            throw py::stop_iteration();
        }
        ReceivedBlock r;
        std::string message;
        bool interrupted = false;
        const Outcome o = WithoutGil(*owner, &interrupted, [&](const std::function<bool()>& check) {
            return owner->instrument->NextStreamBlock(check, &r, &message);
        });
        if (o == Outcome::Measured) return MakeBlock(r, settings, blockSettings);
        done = true;
        if (o == Outcome::Connected) throw py::stop_iteration();
        if (o == Outcome::Interrupted) {
            if (interrupted) throw py::error_already_set();
            PyErr_SetNone(PyExc_KeyboardInterrupt);
            throw py::error_already_set();
        }
        RaiseOutcome(Module(), o, message);
    }
};

std::shared_ptr<PyStream> Stream(const std::shared_ptr<PyInstrument>& self,
                                 const py::object& seconds, int rate, int samples, int channel,
                                 int bits, int overlap, const std::string& window,
                                 const std::string& unit, double gain) {
    const AcquisitionSettings s = CheckedAcquisition(rate, samples, channel, bits);
    const BlockSettings b = ParseBlockSettings(rate, window, unit, gain, py::none());
    double limit = 0.0;
    if (!seconds.is_none()) {
        const bool number = (py::isinstance<py::float_>(seconds) || py::isinstance<py::int_>(seconds)) &&
                            !py::isinstance<py::bool_>(seconds);
        if (number) limit = seconds.cast<double>();
        if (!number || !std::isfinite(limit) || limit <= 0.0)
            throw py::value_error("seconds " + std::string(py::repr(seconds)) +
                                  ": expected a number above 0, or None to stream until stopped");
        // Shorter than one block, a stream could only end without one.
        const double block = static_cast<double>(samples) / rate;
        if (limit < block) {
            throw py::value_error("seconds " + std::string(py::repr(seconds)) +
                                  ": shorter than one block of " + std::to_string(samples) +
                                  " samples at " + std::to_string(rate) + " samples/s (" +
                                  std::to_string(block) + " s)");
        }
    }
    if (overlap < 0 || overlap > 90)
        throw py::value_error("overlap " + std::to_string(overlap) + ": expected 0 to 90 percent");
    std::string message;
    bool interrupted = false;
    const long long generation = ++self->streams;
    const Outcome o = WithoutGil(*self, &interrupted, [&](const std::function<bool()>&) {
        return self->instrument->StartStream(s, overlap, limit, &message);
    });
    if (o != Outcome::Measured) RaiseOutcome(Module(), o, message);
    auto stream = std::make_shared<PyStream>();
    stream->owner = self;
    stream->generation = generation;
    stream->settings = s;
    stream->blockSettings = b;
    return stream;
}

void CloseInstrument(PyInstrument& self) {
    ++self.streams;
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> hold(self.lock);
    self.instrument->Close();
}

// A recording's samples and settings; the file is read without the GIL.
struct Recording {
    py::array_t<double> samples;
    py::object rate;
    std::string format;
    bool complete = true;
    py::dict settings;
};

Recording ReadRecordingFile(const std::string& path) {
    RecordingSamples r;
    std::string error;
    bool ok = false;
    {
        py::gil_scoped_release release;
        ok = ReadRecording(path, &r, &error);
    }
    if (!ok) throw py::value_error(error);
    Recording out;
    auto* kept = new std::vector<double>(std::move(r.volts));
    py::capsule owner(kept, [](void* p) { delete static_cast<std::vector<double>*>(p); });
    out.samples = py::array_t<double>(static_cast<py::ssize_t>(kept->size()), kept->data(), owner);
    out.rate = r.sampleRate > 0 ? py::object(py::int_(r.sampleRate)) : py::object(py::none());
    out.format = r.format;
    out.complete = r.complete;
    auto optionalInt = [](int v, bool known) {
        return known ? py::object(py::int_(v)) : py::object(py::none());
    };
    out.settings["channel"] = optionalInt(r.channel, r.channel >= 0);
    out.settings["bits"] = optionalInt(r.bits, r.bits > 0);
    out.settings["samples"] = optionalInt(r.sampleCount, r.sampleCount > 0);
    out.settings["start"] = r.start.empty() ? py::object(py::none()) : py::object(py::str(r.start));
    out.settings["gain"] = r.gain;
    out.settings["unit"] = r.unit;
    return out;
}

}  // namespace

PYBIND11_MODULE(pelkor, m) {
    m.doc() =
        "Pelkor from Python: the instrument, the analysis chain and the serial ports of the "
        "Pelkor spectrum analyser.\n\n"
        "Instrument(demo=True) or Instrument(\"COM3\") measures and streams blocks;\n"
        "analyse(samples, rate) runs the dialog's own chain (window, spectrum, peak search, THD)\n"
        "on blocks of volts; list_ports() lists the serial ports. Arrays are numpy's.";

    py::object base = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        "pelkor.Error", "Base of every error the instrument reports.", PyExc_Exception, nullptr));
    if (!base) throw py::error_already_set();
    m.attr("Error") = base;
    struct Kind {
        const char* name;
        const char* doc;
    };
    const Kind kinds[] = {
        {"NoInstrument",
         "The port did not open: no such device, busy, no access, not COM1..16 "
         "(pelkor-measure exits 3)."},
        {"HandshakeFailed",
         "The port opened but the instrument did not answer the handshake "
         "(pelkor-measure exits 3)."},
        {"AcquisitionTimeout", "No byte came for the block in time (pelkor-measure exits 4)."},
        {"DeviceLost", "The device went away during the measurement (pelkor-measure exits 4)."},
        {"KeepsSending",
         "The line never went quiet: the instrument keeps sending "
         "(pelkor-measure exits 4)."},
    };
    for (const Kind& k : kinds) {
        py::object cls = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
            (std::string("pelkor.") + k.name).c_str(), k.doc, base.ptr(), nullptr));
        if (!cls) throw py::error_already_set();
        m.attr(k.name) = cls;
    }

    py::class_<Peak>(m, "Peak", "One of the further peaks the search found.")
        .def_readonly("bin", &Peak::bin, "The entry of the spectrum.")
        .def_readonly("frequency_hz", &Peak::frequencyHz, "The entry's frequency, bin x rate / N.")
        .def_readonly("level", &Peak::level, "The level in the analysis' unit.")
        .def_readonly("level_dbm", &Peak::levelDbm, "The level on the nominal dBm scale.")
        .def("__repr__", [](const Peak& p) {
            return "Peak(bin=" + std::to_string(p.bin) +
                   ", frequency_hz=" + py::repr(py::float_(p.frequencyHz)).cast<std::string>() +
                   ", level=" + py::repr(py::float_(p.level)).cast<std::string>() + ")";
        });

    py::class_<OverRangeCount>(m, "OverRange",
                               "Samples at or beyond the converter's rails (-5 V and +5 V).")
        .def_readonly("samples", &OverRangeCount::samples, "low + high.")
        .def_readonly("low", &OverRangeCount::low, "Samples at or below -5 V.")
        .def_readonly("high", &OverRangeCount::high, "Samples at or above +5 V.")
        .def_readonly("total", &OverRangeCount::total, "Samples analysed.")
        .def("__bool__", [](const OverRangeCount& o) { return o.samples > 0; })
        .def("__repr__", [](const OverRangeCount& o) {
            return "OverRange(samples=" + std::to_string(o.samples) +
                   ", low=" + std::to_string(o.low) + ", high=" + std::to_string(o.high) +
                   ", total=" + std::to_string(o.total) + ")";
        });

    py::class_<Metrics>(m, "Metrics",
                        "Distortion and noise figures of the last block, from its power spectrum.")
        .def_readonly("valid", &Metrics::valid,
                      "False when the fundamental's lobe holds no power; every figure is 0 then.")
        .def_readonly("fundamental_hz", &Metrics::fundamentalHz,
                      "The fundamental's frequency, the power-weighted centre of its lobe.")
        .def_readonly("fundamental_level", &Metrics::fundamentalLevel,
                      "The lobe's power as the tone's level, in the analysis' unit.")
        .def_readonly("thd_percent", &Metrics::thdPercent,
                      "Harmonics 2..10 against the fundamental.")
        .def_readonly("thd_db", &Metrics::thdDb)
        .def_readonly("thdn_percent", &Metrics::thdnPercent, "THD+N, in percent.")
        .def_readonly("thdn_db", &Metrics::thdnDb)
        .def_readonly("sinad_db", &Metrics::sinadDb)
        .def_readonly("snr_db", &Metrics::snrDb)
        .def_readonly("enob", &Metrics::enob, "(SINAD - 1.76) / 6.02 bits.")
        .def_readonly("sfdr_db", &Metrics::sfdrDb)
        .def_readonly("noise_level", &Metrics::noiseLevel,
                      "The noise without the harmonics, in the unit (V/rtHz: its mean density).");

    py::class_<Analysis>(m, "Analysis", "The results of pelkor.analyse().")
        .def_readonly("spectrum", &Analysis::spectrum,
                      "Levels of entries 0..N/2 in the unit (ndarray of float64).")
        .def_readonly("frequencies", &Analysis::frequencies,
                      "Frequency of each entry in Hz, k x rate / N (ndarray of float64).")
        .def_readonly("unit", &Analysis::unit)
        .def_readonly("window", &Analysis::window)
        .def_readonly("rate", &Analysis::rate)
        .def_readonly("n", &Analysis::n, "Samples per block.")
        .def_readonly("blocks", &Analysis::blocks, "Blocks analysed.")
        .def_readonly("fundamental_bin", &Analysis::fundamentalBin)
        .def_readonly("fundamental_hz", &Analysis::fundamentalHz,
                      "The fundamental's entry as a whole number of Hz, as the dialog shows it.")
        .def_readonly("fundamental_level", &Analysis::fundamentalLevel, "In the unit.")
        .def_readonly("fundamental_level_dbm", &Analysis::fundamentalLevelDbm,
                      "On the nominal dBm scale, as the dialog shows it.")
        .def_readonly("thd_percent", &Analysis::thdPercent,
                      "The dialog's THD, from the fundamental and five further peaks.")
        .def_readonly("peaks", &Analysis::peaks, "The further peaks found (list of Peak).")
        .def_readonly("metrics", &Analysis::metrics)
        .def_readonly("over_range", &Analysis::overRange)
        .def_readonly("coherent_gain", &Analysis::coherentGain, "The window's mean weight.")
        .def_readonly("enbw_bins", &Analysis::enbwBins, "The window's noise bandwidth in bins.")
        .def_readonly("rbw_hz", &Analysis::rbwHz, "Resolution bandwidth, ENBW x rate / N.")
        .def("__repr__", [](const Analysis& a) {
            return "Analysis(n=" + std::to_string(a.n) + ", unit='" + a.unit + "', window='" +
                   a.window + "', fundamental_hz=" + std::to_string(a.fundamentalHz) +
                   ", thd_percent=" + py::repr(py::float_(a.thdPercent)).cast<std::string>() + ")";
        });

    Module() = m.ptr();
    m.attr("__version__") = kPelkorVersion;
    // numpy's API and the dtypes are looked up once, in function-local statics; the
    // first lookup imports numpy and may let go of the GIL while another thread waits
    // on the static holding it. Looked up here, at import, no thread can meet that.
    py::array_t<double> warmDoubles(0);
    py::array_t<int> warmInts(0);

    py::class_<Block>(m, "Block", "A block from the instrument: its samples and their analysis.")
        .def_readonly("samples", &Block::samples,
                      "Volts at the converter input, as the chain decodes them (ndarray; 2-D "
                      "for several cycles).")
        .def_readonly("counts", &Block::counts, "The converter counts as they came (ndarray).")
        .def_readonly("result", &Block::result, "The Analysis of the samples.")
        .def_readonly("rate", &Block::rate)
        .def_readonly("n", &Block::n, "Samples per block.")
        .def_readonly("channel", &Block::channel)
        .def_readonly("bits", &Block::bits)
        .def_readonly("index", &Block::index, "The block's place in its stream, from 0.")
        .def_readonly("first_sample", &Block::firstSample,
                      "The stream's sample this block starts with.")
        .def("__repr__", [](const Block& b) {
            return "Block(n=" + std::to_string(b.n) + ", rate=" + std::to_string(b.rate) +
                   ", channel=" + std::to_string(b.channel) + ", index=" + std::to_string(b.index) +
                   ")";
        });

    py::class_<PyStream, std::shared_ptr<PyStream>>(
        m, "Stream",
        "The gapless blocks of a stream, as an iterator. Leaving it (break, close(), with) stops "
        "the instrument and drains the line.")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &PyStream::Next)
        .def("close", &PyStream::Close, "Stops the stream; the instrument stays connected.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](PyStream& s, const py::args&) {
            s.Close();
            return false;
        });

    py::class_<PyInstrument, std::shared_ptr<PyInstrument>>(
        m, "Instrument",
        "The instrument on a serial port, or the stand-in (demo=True), connected through the "
        "same route as pelkor and pelkor-measure.\n\n"
        "Instrument(port) opens \"COMn\" (through the COM database of profile, by default "
        "pelkor-measure's), \"COMn=PATH\" or a device path.\n"
        "Instrument(demo=True, signals=[...], fault=None) starts the stand-in in this process; "
        "signals as --signal spells them (\"1:sine:100:2\", \"1:count\"), fault as --fault "
        "(\"stall\", \"no-reply\", ...). paced=False lets it send as fast as the line allows.\n"
        "It connects at once and raises NoInstrument or HandshakeFailed when it cannot. Use it "
        "as a context manager, or call close().")
        .def(py::init(&OpenInstrument), py::arg("port") = py::none(),
             py::arg("profile") = py::none(), py::kw_only(), py::arg("demo") = false,
             py::arg("signals") = py::none(), py::arg("fault") = py::none(),
             py::arg("paced") = true)
        .def("measure", &Measure, py::arg("rate") = 1800, py::arg("samples") = 128,
             py::arg("channel") = 1, py::arg("bits") = 8, py::arg("window") = "blackman-harris",
             py::arg("unit") = "dBm", py::arg("gain") = 1.0, py::arg("average") = py::none(),
             py::arg("blocks") = 1,
             "Takes a block as the dialog's Single Convert does and analyses it.\n\n"
             "rate: one of 100, 200, 300, 500, 1000, 1500, 1800, 2000, 2500, 3000, 4000, 5000, "
             "6000.\n"
             "samples: 128 to 8192, a power of two. channel: 0 to 6. bits: 8 or 10.\n"
             "window, unit, gain: as analyse(). blocks: cycles to take; more than one needs\n"
             "  average \"on\" or \"10\", and samples is then 2-D.\n"
             "Returns a Block. Raises AcquisitionTimeout, DeviceLost or KeepsSending; Ctrl-C\n"
             "raises KeyboardInterrupt with the instrument stopped and drained.")
        .def("stream", &Stream, py::arg("seconds") = py::none(), py::arg("rate") = 1800,
             py::arg("samples") = 128, py::arg("channel") = 1, py::arg("bits") = 8,
             py::arg("overlap") = 0, py::arg("window") = "blackman-harris", py::arg("unit") = "dBm",
             py::arg("gain") = 1.0,
             "Streams: the instrument sends without a break, cut into blocks of samples every\n"
             "samples x (1 - overlap/100). Returns a Stream of Blocks that ends after seconds\n"
             "(None: until stopped). Breaking out of the loop stops the instrument cleanly.")
        .def_property_readonly(
            "path", [](PyInstrument& self) { return self.instrument->Path(); },
            "The device the connection opened.")
        .def_property_readonly("connected",
                               [](PyInstrument& self) { return self.instrument->IsOpen(); })
        .def("close", &CloseInstrument, "Releases the port and stops the stand-in.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](PyInstrument& self, const py::args&) {
            CloseInstrument(self);
            return false;
        });

    m.def("analyse", &Analyse, py::arg("samples"), py::arg("rate"),
          py::arg("window") = "blackman-harris", py::arg("unit") = "dBm", py::arg("gain") = 1.0,
          py::arg("average") = py::none(),
          "Analyses blocks of volts at the converter input (-5..+5 V) as the dialog does.\n\n"
          "samples: one block (1-D) or blocks in rows (2-D) of N samples, N a power of two\n"
          "  from 128 to 8192.\n"
          "rate: samples per second, a whole number.\n"
          "window: 'blackman-harris', 'hann', 'hamming', 'flattop' or 'rect' ('on', 'off').\n"
          "unit: 'dBm' (the original's nominal scale), 'dBV', 'dBu', 'dBFS', 'Vrms' or 'V/rtHz'.\n"
          "gain: volts at the probe per volt at the input; the calibrated units use it.\n"
          "average: None or 'off' for one block; 'on' or '10' as the dialog averages the rows\n"
          "  (dB for dBm, power for the other units).\n\n"
          "With the defaults the spectrum is the dialog's, bit for bit. Bad arguments raise\n"
          "ValueError. The GIL is released while it runs; Ctrl-C stops it between blocks.");

    m.def("list_ports", &PortList, py::arg("profile") = py::none(),
          "The COM numbers in use and the serial devices present, as pelkor-measure "
          "--list-ports lists them.\n\n"
          "profile: the INI file that keeps the COM database (default: pelkor-measure's,\n"
          "  $XDG_CONFIG_HOME/pelkor/pelkor.INI). Devices seen for the first time are numbered\n"
          "  and saved there. Problems with it are given as RuntimeWarning.\n"
          "Returns a list of dicts: com (None for a device without a number), path, present,\n"
          "saved, and for a present device: device, by_id, description, driver, usb_id,\n"
          "manufacturer, product, serial.");

    py::class_<Recording>(m, "Recording", "A recording's samples and settings.")
        .def_readonly("samples", &Recording::samples, "Volts at the converter input (ndarray).")
        .def_readonly("rate", &Recording::rate,
                      "Samples per second, or None for a text of volts, which does not say.")
        .def_readonly("format", &Recording::format,
                      "'blocks', 'stream', 'text', or the sound format ('WAV', 'FLAC', 'AIFF').")
        .def_readonly("complete", &Recording::complete,
                      "False for a recording flagged incomplete or cut short.")
        .def_readonly("settings", &Recording::settings,
                      "channel, bits, samples (N), start, gain and unit; None where the file "
                      "does not say.")
        .def("__repr__", [](const Recording& r) {
            return "Recording(format=" + r.format +
                   ", samples=" + std::to_string(r.samples.size()) +
                   ", rate=" + std::string(py::str(r.rate)) + ")";
        });

    m.def("read_recording", &ReadRecordingFile, py::arg("path"),
          "Reads a recording as pelkor-measure --input does: saved blocks, a recorded stream,\n"
          "a text of volts, or a mono WAV, FLAC or AIFF file.\n\n"
          "Returns a Recording: samples (volts, ndarray), rate, format, complete, settings.\n"
          "A file it cannot read raises ValueError naming the path and the reason.");
}
