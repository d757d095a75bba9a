// The Python module `pelkor`: a thin binding over the C++ libraries. Every
// figure comes from the same code as the dialog's and pelkor-measure's.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "analysis/distortion.h"
#include "files/recording_reader.h"
#include "files/segment_set.h"
#include "files/stream_file.h"
#include "protocol/allowed.h"
#include "pelkor_version.h"
#include "python/block_analysis.h"
#include "python/instrument_session.h"
#include "python/ports.h"

namespace py = pybind11;

namespace {

// Declared ahead because the to_dict that FieldTable::Finish installs calls it, and JsonSafe in
// turn calls to_dict on nested results (an Analysis holding Metrics), so the two recurse through
// each other.
py::object JsonSafe(py::handle v);

// A field's value as a Python object: the object itself for Python types, a copy otherwise.
template <typename M>
py::object ToPython(const M& v) {
    // Chosen at compile time: members that are already Python objects (py::dict, py::list, numpy
    // arrays, Analysis::band) come back as that same object with a new reference, so a mutable
    // dict field is shared with the result. Plain C++ members (double, std::string,
    // std::vector<Peak>, nested structs) go through py::cast, which builds a fresh Python object
    // on every read.
    if constexpr (std::is_base_of_v<py::handle, M>) {
        return py::reinterpret_borrow<py::object>(v);
    } else {
        return py::cast(v);
    }
}

// The fields of a result class: each is a read-only attribute, a part of its
// pickled state and a key of its to_dict(). Attributes bound outside the table
// (other names for the same field) stay out of both.
template <typename T>
class FieldTable {
  public:
    // fields_ sits behind a shared_ptr so that the closures Finish installs on the class keep the
    // list alive after this builder, a temporary in the module's init, is destroyed.
    explicit FieldTable(py::class_<T>& cls) : cls_(cls), fields_(std::make_shared<Fields>()) {}

    // jsonName: the field's name in to_dict() where the command line's JSON record
    // names it otherwise.
    template <typename M>
    FieldTable& Field(const char* name, M T::*member, const char* doc = "",
                      const char* jsonName = nullptr) {
        // The attribute is bound first; the entry pushed next records the same member for pickling
        // and to_dict. The entries keep the order of the Field calls, and that order is the
        // pickled tuple's order, so inserting or moving a Field changes which tuple slot each
        // value lands in.
        cls_.def_readonly(name, member, doc);
        // The entry keeps two names. name is the attribute and json is to_dict's key, e.g.
        // Analysis::rate is read as .rate but written as "sample_rate". The setter casts a pickled
        // value back with v.cast<M>(), so a value of the wrong type raises a cast error while
        // unpickling.
        fields_->push_back({name, jsonName != nullptr ? jsonName : name,
                            [member](const T& t) { return ToPython(t.*member); },
                            [member](T& t, py::handle v) { t.*member = v.cast<M>(); }});
        return *this;
    }

    // A former key of to_dict() for the field named `field`, kept beside its
    // name for one release as the command line's record keeps it.
    FieldTable& DeprecatedKey(const char* key, const char* field) {
        // Matches the attribute name, not the JSON name, against the entries added so far. A call
        // placed before the Field it names finds nothing and adds no key, with no error.
        for (const Entry& f : *fields_) {
            if (f.name == field) formerKeys_->push_back({key, f.get});
        }
        return *this;
    }

    // Pickling, copy and deepcopy through the fields, and to_dict().
    void Finish() {
        // Copied by value into the lambdas so every pickled or converted instance reads the same
        // shared lists.
        auto fields = fields_;
        auto formerKeys = formerKeys_;
        cls_.def(py::pickle(
            [fields](const T& t) {
                // One tuple slot per field in table order; e.g. a Peak pickles as (bin,
                // frequency_hz, level, level_dbm).
                py::tuple state(fields->size());
                for (std::size_t k = 0; k < fields->size(); ++k) state[k] = (*fields)[k].get(t);
                return state;
            },
            [fields](const py::tuple& state) {
                // Only the count is checked, so this refuses a state from a table with a different
                // number of fields. It cannot tell apart two layouts of equal length.
                if (state.size() != fields->size())
                    throw py::value_error("a pickled state of " + std::to_string(state.size()) +
                                          " fields: expected " +
                                          std::to_string(fields->size()));
                // T must be default-constructible. Members outside the table, such as the
                // peak_level alias's target, are only restored through their own Field entry.
                T t;
                for (std::size_t k = 0; k < fields->size(); ++k) (*fields)[k].set(t, state[k]);
                return t;
            }));
        cls_.def(
            "to_dict",
            [fields, formerKeys](const T& t) {
                py::dict out;
                // Current keys are written before the former ones, so a dict holds both, e.g.
                // "thdn_percent" and then "thd_n_percent" with the same value.
                for (const Entry& f : *fields) out[f.json.c_str()] = JsonSafe(f.get(t));
                for (const FormerKey& k : *formerKeys) out[k.key.c_str()] = JsonSafe(k.get(t));
                return out;
            },
            "The fields as plain Python values that json.dumps takes: lists for arrays,\n"
            "None for NaN and infinities, nested dicts for nested results.");
    }

  private:
    struct Entry {
        std::string name;
        std::string json;
        std::function<py::object(const T&)> get;
        std::function<void(T&, py::handle)> set;
    };
    using Fields = std::vector<Entry>;
    struct FormerKey {
        std::string key;
        std::function<py::object(const T&)> get;
    };
    py::class_<T>& cls_;
    std::shared_ptr<Fields> fields_;
    std::shared_ptr<std::vector<FormerKey>> formerKeys_ = std::make_shared<std::vector<FormerKey>>();
};

// A value as json.dumps takes it: results by their to_dict(), arrays as lists,
// NaN and infinities as None, tuples as lists.
py::object JsonSafe(py::handle v) {
    // None, bool, int and str pass through unchanged with a new reference; bool is tested
    // alongside int because Python's bool is an int subclass.
    if (v.is_none() || py::isinstance<py::bool_>(v) || py::isinstance<py::int_>(v) ||
        py::isinstance<py::str>(v))
        return py::reinterpret_borrow<py::object>(v);
    // NaN and the infinities become None because json.dumps would otherwise write the non-standard
    // tokens NaN and Infinity. For example, a band's NaN power turns into None.
    if (py::isinstance<py::float_>(v)) {
        const double d = v.cast<double>();
        return std::isfinite(d) ? py::object(py::float_(d)) : py::object(py::none());
    }
    // Arrays go through tolist() and then through this function again, so NaN entries inside an
    // array also end up as None.
    if (py::isinstance<py::array>(v)) return JsonSafe(v.attr("tolist")());
    if (py::isinstance<py::dict>(v)) {
        py::dict out;
        // Keys are forced to str because json.dumps refuses some key types. Each value is
        // converted recursively.
        for (const auto item : v.cast<py::dict>()) out[py::str(item.first)] = JsonSafe(item.second);
        return out;
    }
    // Tuples become lists as well, so a pickled-state style tuple or a (F1, F2) pair comes out as
    // a JSON array.
    if (py::isinstance<py::list>(v) || py::isinstance<py::tuple>(v)) {
        py::list out;
        for (const py::handle item : v) out.append(JsonSafe(item));
        return out;
    }
    // A result object (Metrics, Peak, OverRange, Analysis) is replaced by its own to_dict(), which
    // is already JSON-safe. This check comes before item() so those classes never take the scalar
    // route.
    if (py::hasattr(v, "to_dict")) return v.attr("to_dict")();
    // numpy scalars and datetimes: their plain Python value, or their text.
    if (py::hasattr(v, "item")) return JsonSafe(v.attr("item")());
    if (py::hasattr(v, "isoformat")) return v.attr("isoformat")();
    // Anything not matched above is written as its str(), so to_dict never raises on an unknown
    // type.
    return py::str(v);
}

// A float as Python writes it.
std::string Repr(double v) {
    // Python's repr gives the shortest round-tripping text, e.g. 0.1 prints as "0.1" where
    // std::to_string would give "0.100000". That keeps the __repr__ strings below matching what
    // Python itself shows.
    return py::repr(py::float_(v)).cast<std::string>();
}

// A path argument: str, bytes or any os.PathLike, as the file system's text.
std::string PathText(const py::handle& path) {
    // os.fsdecode accepts str, bytes and objects with __fspath__, decoding bytes with the file
    // system's encoding. Any other type raises TypeError from Python, which propagates to the
    // caller.
    py::object fs = py::module_::import("os").attr("fsdecode")(path);
    return fs.cast<std::string>();
}

// The figures of one analysis, as Python objects.
struct Peak {
    int bin = 0;
    double frequencyHz = 0.0;
    double level = 0.0;
    double levelDbm = 0.0;
};

// samples is low + high and total is every sample analysed, as ToAnalysis fills them; __bool__
// below is true when samples > 0.
struct OverRangeCount {
    int samples = 0;
    int low = 0;
    int high = 0;
    int total = 0;
};

// Filled only by MetricsOf. When valid is false, everything after noiseLevel keeps its default:
// method is empty, blocks is 0, and the dicts and the harmonics list are empty.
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
    double harmonicsLevel = 0.0;
    double binFrequencyHz = 0.0;
    std::string method;
    int blocks = 0;
    bool mixed = false;
    py::dict belowFloor;  // figure name -> bool, as the JSON's "below_floor"
    py::dict floor;       // as the JSON's "floor"
    py::list harmonics;   // dicts as the JSON's "harmonics"
};

// Built only by ToAnalysis. spectrum owns its buffer through a capsule, and frequencies may be one
// read-only array shared by every row of an analyse(rows) call.
struct Analysis {
    py::array_t<double> spectrum;
    py::array_t<double> frequencies;
    std::string unit;
    std::string window;
    double rate = 0.0;
    int n = 0;
    int blocks = 0;
    int fundamentalBin = 0;
    double fundamentalHz = 0.0;
    double binFrequencyHz = 0.0;
    double fundamentalLevel = 0.0;
    double fundamentalLevelDbm = 0.0;
    double thdPercent = 0.0;
    std::vector<Peak> peaks;
    Metrics metrics;
    OverRangeCount overRange;
    double coherentGain = 0.0;
    double enbwBins = 0.0;
    double rbwHz = 0.0;
    py::object band = py::none();  // None, or the band's RMS as the JSON's "band"
};

// How blocks are averaged: the dialog's modes, or the power mean of the last K.
struct Averaging {
    int mode = 0;   // 0 Off, 1 "On", 2 "10" (the last 20 blocks), as the dialog's
    int last = 0;   // K > 0: the last K blocks, averaged as "On"; 0: every block
};

// Maps the Python argument to the dialog's modes. None or "off" gives {0, 0}; "on" gives {1, 0};
// "10" gives {2, 0}; an int K gives {1, K}. For example, average=5 averages the last 5 blocks as
// "on" does.
Averaging AveragingOf(const py::object& average) {
    const char* expected = ": expected None, \"off\", \"on\", \"10\" or a whole number of blocks";
    if (average.is_none()) return {};
    // Checked before int because True is a Python int; without this, average=True would silently
    // mean the last 1 block.
    if (py::isinstance<py::bool_>(average))
        throw py::value_error("average " + std::string(py::str(average)) + expected);
    if (py::isinstance<py::int_>(average)) {
        // Read as long long first, so a large value still reaches the range test. The bound of
        // 1000000 keeps the narrowing to int lossless.
        const long long k = average.cast<long long>();
        if (k < 1 || k > 1000000)
            throw py::value_error("average " + std::to_string(k) + expected + " from 1");
        return {1, static_cast<int>(k)};
    }
    if (py::isinstance<py::str>(average)) {
        std::string text = average.cast<std::string>();
        // Lower-cased so "On" and "OFF" are accepted. Any other text, e.g. "20", falls through to
        // the error after the if.
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (text == "off") return {};
        if (text == "on") return {1, 0};
        if (text == "10") return {2, 0};
    }
    throw py::value_error("average " + std::string(py::repr(average)) + expected);
}

// scipy's names of the windows, beside the chain's own.
std::string WindowAlias(std::string name) {
    // Only the lower-cased copy is compared; a name that matches no alias is returned exactly as
    // given, so ParseWindow applies its own rules to its case. For example, "Hanning" becomes
    // "hann", while "HANN" goes on unchanged.
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "hanning") return "hann";
    if (lower == "boxcar" || lower == "rectangular") return "rect";
    if (lower == "blackmanharris") return "blackman-harris";
    return name;
}

// A numpy array over memory that `owner` keeps; the array holds the owner.
template <typename Owner>
py::array_t<double> ArrayOwning(Owner* owner, const double* data, py::ssize_t size) {
    // The capsule takes ownership of the heap-allocated owner and deletes it when the array's last
    // reference goes, so data must point into owner's memory. After this call the caller must not
    // free owner.
    py::capsule keep(owner, [](void* p) { delete static_cast<Owner*>(p); });
    // A 1-D array of size doubles with a stride of one double, viewing data without copying it.
    return py::array_t<double>({size}, {static_cast<py::ssize_t>(sizeof(double))}, data, keep);
}

// The settings of analyse() and of the instrument's blocks, from Python's words.
BlockSettings ParseBlockSettings(double rate, const std::string& window, const std::string& unit,
                                 double gain, const py::object& average, double offset = 0.0,
                                 const py::object& band = py::none()) {
    // bits is not set here; Measure and Stream copy it from the acquisition settings after
    // parsing.
    BlockSettings settings;
    // In the words of pelkor-measure's options, the value as Python shows it.
    auto bad = [](const char* name, const py::object& value, const std::string& what) {
        return py::value_error(std::string(name) + " " + std::string(py::repr(value)) + ": " +
                               what);
    };
    // The alias is applied before parsing so scipy's names are accepted. A null error pointer is
    // passed because the message is built here with this module's wording.
    if (!ParseWindow(WindowAlias(window), &settings.window, nullptr))
        throw bad("window", py::str(window),
                  "allowed: blackman-harris, hann, hamming, flattop, rect, on, off (and scipy's "
                  "blackmanharris, hanning, boxcar)");
    if (!ParseUnit(unit, &settings.unit, nullptr))
        throw bad("unit", py::str(unit), "allowed: dBm, dBV, dBu, dBFS, Vrms, V/rtHz");
    // gain may be negative but not zero, NaN or infinite, and its magnitude must lie within
    // kCalibrationLimit and its inverse (1e-9 to 1e9 per the message). For example, gain=-2 passes
    // and 1e-10 is refused.
    if (!std::isfinite(gain) || gain == 0.0 || std::fabs(gain) > kCalibrationLimit ||
        std::fabs(gain) < 1.0 / kCalibrationLimit)
        throw bad("gain", py::float_(gain),
                  "expected a finite number other than 0 (volts per volt), from 1e-9 to 1e9 in "
                  "size");
    // offset may be zero or negative; only NaN, infinities and magnitudes beyond the limit are
    // refused.
    if (!std::isfinite(offset) || std::fabs(offset) > kCalibrationLimit)
        throw bad("offset", py::float_(offset),
                  "expected a finite number of volts, at most 1e9 in size");
    settings.sampleRate = rate;
    settings.gain = gain;
    settings.offset = offset;
    // Parsed after window, unit, gain and offset, so when several arguments are bad the error
    // names the first of them in that order.
    const Averaging a = AveragingOf(average);
    settings.averagingMode = a.mode;
    settings.lastBlocks = a.last;
    if (!band.is_none()) {
        std::vector<double> edges;
        // A cast failure (a string, a scalar, nested lists) leaves edges empty, so the size check
        // below reports it with the same message as a pair of the wrong length.
        try {
            edges = band.cast<std::vector<double>>();
        } catch (const py::cast_error&) {
        }
        // Both edges must be finite, the lower non-negative and not above the upper. For example,
        // (100, 50) is refused and (0, 0) is accepted.
        if (edges.size() != 2 || !std::isfinite(edges[0]) || !std::isfinite(edges[1]) ||
            edges[0] < 0.0 || edges[0] > edges[1])
            throw py::value_error("band " + std::string(py::repr(band)) +
                                  ": expected (F1, F2) in Hz with 0 <= F1 <= F2");
        // As pelkor-measure refuses it: a band past the spectrum's end holds no entry.
        if (edges[1] > rate / 2.0) {
            char half[32];
            // %.15g prints whole numbers without a fraction, e.g. a rate of 1800 gives "900"
            // rather than std::to_string's "900.000000".
            std::snprintf(half, sizeof half, "%.15g", rate / 2.0);
            throw py::value_error("band " + std::string(py::repr(band)) +
                                  ": above half the sample rate (" + half + " Hz)");
        }
        settings.band = true;
        settings.bandFromHz = edges[0];
        settings.bandToHz = edges[1];
    }
    return settings;
}

// The figures as the JSON's "metrics" names them.
Metrics MetricsOf(const DistortionMetrics& m, const MetricLevels& levels) {
    Metrics out;
    out.valid = m.valid;
    out.fundamentalHz = m.fundamentalFrequency;
    out.fundamentalLevel = levels.fundamental;
    out.thdPercent = m.thdPercent;
    out.thdDb = m.thdDb;
    out.thdnPercent = m.thdnPercent;
    out.thdnDb = m.thdnDb;
    out.sinadDb = m.sinadDb;
    out.snrDb = m.snrDb;
    out.enob = m.enob;
    out.sfdrDb = m.sfdrDb;
    out.noiseLevel = levels.noise;
    // Without a valid fundamental, only the figures above are copied and the rest of out keeps its
    // defaults. to_dict then shows an empty method, empty floor dicts and no harmonics.
    if (!m.valid) return out;
    out.harmonicsLevel = levels.harmonicTotal;
    out.binFrequencyHz = m.binFrequency;
    out.method = kDistortionMethod;
    out.blocks = m.blocks;
    out.mixed = m.mixed;
    // The thdn, sinad and enob entries all read the single sinadBelowFloor flag from the chain, so
    // those three are always true or false together.
    out.belowFloor["thd"] = m.thdBelowFloor;
    out.belowFloor["thdn"] = m.sinadBelowFloor;
    out.belowFloor["sinad"] = m.sinadBelowFloor;
    out.belowFloor["snr"] = m.snrBelowFloor;
    out.belowFloor["enob"] = m.sinadBelowFloor;
    out.belowFloor["sfdr"] = m.sfdrBelowFloor;
    out.floor["thd"] = m.thdFloorPercent;
    out.floor["sfdr"] = m.sfdrFloorDb;
    out.floor["snr"] = m.snrFloorDb;
    out.floor["harmonic_v2"] = m.harmonicFloorPower;
    out.floor["noise_v2"] = m.noiseFloorPower;
    // One dict per harmonic, with order h + 2, so the entries run from the second harmonic upward,
    // kHarmonicCount of them.
    for (int h = 0; h < kHarmonicCount; ++h) {
        py::dict d;
        // A harmonic is shown only when it was measured and has positive power, so the log10 below
        // never sees zero or a negative ratio.
        const bool shown = m.harmonicMeasured[h] && m.harmonicPowers[h] > 0;
        d["order"] = h + 2;
        d["frequency_hz"] = m.harmonicFrequencies[h];
        d["measured"] = m.harmonicMeasured[h];
        d["mixed"] = m.harmonicMixed[h];
        d["below_floor"] = m.harmonicMeasured[h] && m.harmonicBelowFloor[h];
        // The harmonic's power against the fundamental's in dB; e.g. a power ratio of 1e-6 gives
        // -60. Unshown harmonics give None so to_dict writes null.
        d["relative_db"] =
            shown
                ? py::object(py::float_(10 * std::log10(m.harmonicPowers[h] / m.fundamentalPower)))
                : py::object(py::none());
        d["level"] = shown ? py::object(py::float_(levels.harmonics[h])) : py::object(py::none());
        out.harmonics.append(d);
    }
    return out;
}

// Runs the chain over blocks x n volts at data with the GIL released; Ctrl-C
// stops it between blocks. Raises ValueError or KeyboardInterrupt.
Analysis ToAnalysis(std::unique_ptr<BlockAnalysis> result, int n, int blocks,
                    const BlockSettings& settings,
                    const py::array_t<double>* frequencies = nullptr);

// Looks for Ctrl-C from work done without the GIL. Only the main thread sees
// signals, so elsewhere it never takes the GIL; on the main thread it asks at most
// every 20 ms, since taking the GIL waits for whichever thread holds it. Made
// while the GIL is held.
class SignalWatch {
  public:
    // Must run with the GIL held, since it imports threading and compares main_thread() with
    // current_thread().
    SignalWatch() {
        const py::module_ threading = py::module_::import("threading");
        main_ = threading.attr("main_thread")().is(threading.attr("current_thread")());
    }

    // True once a signal handler raised (KeyboardInterrupt); the error stays set.
    bool Interrupted() {
        // Off the main thread this always returns false without touching Python. Once an interrupt
        // is seen, the answer stays true without asking again.
        if (!main_ || interrupted_) return interrupted_;
        const auto now = std::chrono::steady_clock::now();
        // Calls within 20 ms of the last ask return false at once; e.g. a check every 1 ms takes
        // the GIL at most once in each 20 ms.
        if (now < next_) return false;
        next_ = now + std::chrono::milliseconds(20);
        // Callers have released the GIL, so it is taken back here just for the signal check and
        // released again at the end of the scope.
        py::gil_scoped_acquire locked;
        // PyErr_CheckSignals runs Python's pending signal handlers. A non-zero result means one
        // raised, and its exception stays set for the caller to rethrow with
        // py::error_already_set.
        interrupted_ = PyErr_CheckSignals() != 0;
        return interrupted_;
    }

  private:
    bool main_ = false;
    bool interrupted_ = false;
    // A default time point lies in the past, so the first call on the main thread asks at once.
    std::chrono::steady_clock::time_point next_{};
};

// The rows of an analyse(rows) call, shared by the threads that analyse them: each
// takes the next row not yet taken; a row that fails stops the rows after it (those
// before it are still analysed, so the first failing row is the one reported).
class CRowWork {
  public:
    // firstFailed_ starts at rows, which means no row has failed. done_ holds one atomic flag per
    // row, readable without the mutex.
    CRowWork(const double* data, int n, int rows, const BlockSettings& settings)
        : data_(data), n_(n), rows_(rows), settings_(settings), results_(rows), errors_(rows),
          done_(std::make_unique<std::atomic<bool>[]>(rows)), firstFailed_(rows) {}

    // Analyses the next row; false when none is left to take.
    bool TakeRow() {
        // The atomic increment hands each row index to exactly one thread. Threads past the end
        // still increment next_, which only grows beyond rows_.
        const int r = next_++;
        // Rows above the lowest failure are skipped, while rows below it still run, so the
        // reported error is always the lowest failing row. Stop() sets -1, which makes every
        // further call return false.
        if (r >= rows_ || r > firstFailed_.load()) return false;
        auto result = std::make_unique<BlockAnalysis>();
        // Each row is analysed as a single block, and the continue-callback always says yes, so a
        // row is never cut short. Ctrl-C is seen only between rows, by the caller's thread.
        if (AnalyseBlocks(data_ + static_cast<std::size_t>(r) * n_, n_, 1, settings_,
                          [] { return true; }, result.get(), &errors_[r])) {
            results_[r] = std::move(result);
        } else {
            // The compare-exchange loop lowers firstFailed_ to r only while r is smaller,
            // reloading on failure. For example, rows 7 and 3 failing at the same time leave 3,
            // whichever finishes first.
            int failed = firstFailed_.load();
            while (r < failed && !firstFailed_.compare_exchange_weak(failed, r)) {
            }
        }
        {
            // The flag is set under the mutex so that a waiter in WaitFor, between its predicate
            // check and its wait, cannot miss the notify below.
            std::lock_guard<std::mutex> hold(lock_);
            done_[r].store(true, std::memory_order_release);
        }
        finished_.notify_all();
        return true;
    }

    void Stop() { firstFailed_.store(-1); }
    // The acquire load pairs with the release store in TakeRow, so once Done(r) is true,
    // results_[r] and errors_[r] written by another thread are visible.
    bool Done(int r) const { return done_[r].load(std::memory_order_acquire); }
    // Waits at most a while for row r, so the caller still looks for Ctrl-C.
    void WaitFor(int r) {
        std::unique_lock<std::mutex> hold(lock_);
        // Returns after 20 ms or as soon as row r is done, whichever comes first; the caller loops
        // and looks for Ctrl-C in between.
        finished_.wait_for(hold, std::chrono::milliseconds(20), [&] { return Done(r); });
    }
    // Moves the result out, so a second call for the same row returns null.
    std::unique_ptr<BlockAnalysis> Result(int r) { return std::move(results_[r]); }
    const std::string& Error(int r) const { return errors_[r]; }

  private:
    const double* data_;
    int n_;
    int rows_;
    // Held by reference: the settings must outlive every thread, which AnalyseRows ensures by
    // joining them before it returns.
    const BlockSettings& settings_;
    std::vector<std::unique_ptr<BlockAnalysis>> results_;
    std::vector<std::string> errors_;
    std::unique_ptr<std::atomic<bool>[]> done_;
    std::atomic<int> next_{0};
    std::atomic<int> firstFailed_;
    std::mutex lock_;
    std::condition_variable finished_;
};

// Each of `rows` blocks analysed alone, by a chain per thread on every core, with
// the GIL released. The caller's thread takes rows too, and between them turns the
// rows done, in order, into their Python results (which needs the GIL), so that work
// runs while the other cores analyse; it sees Ctrl-C between rows.
py::list AnalyseRows(const double* data, int n, int rows, const BlockSettings& settings) {
    std::string error;
    // The settings and N are validated once for all rows: one block when there are rows, zero when
    // rows is 0.
    if (!CheckBlockSettings(settings, n, std::min(rows, 1), &error)) throw py::value_error(error);
    // One read-only array of the frequencies, shared by every row's result.
    const py::ssize_t size = n / 2 + 1;
    py::array_t<double> frequencies(size);
    double* f = frequencies.mutable_data();
    for (py::ssize_t k = 0; k < size; ++k) f[k] = static_cast<double>(k) * settings.sampleRate / n;
    // Read-only because the same array becomes every row's frequencies; a write through one
    // Analysis would otherwise change them all.
    frequencies.attr("setflags")(py::arg("write") = false);

    CRowWork work(data, n, rows, settings);
    // The other cores' threads, stopped and joined however this call ends.
    struct Helpers {
        CRowWork& work;
        std::vector<std::thread> threads;
        ~Helpers() {
            work.Stop();
            Join();
        }
        void Join() {
            if (threads.empty()) return;
            // The joins can wait for a whole row's analysis, so the GIL is let go meanwhile for
            // other Python threads. The helpers themselves never take it.
            py::gil_scoped_release unlocked;
            for (std::thread& thread : threads) thread.join();
            threads.clear();
        }
    } helpers{work, {}};
    // hardware_concurrency may report 0, hence the floor of 1. The caller's thread also takes
    // rows, so min(cores, rows) - 1 helpers start; e.g. 8 cores and 3 rows give 2 helpers, and 1
    // row gives none.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (int k = 0; k < static_cast<int>(std::min<unsigned>(cores, rows)) - 1; ++k) {
        try {
            helpers.threads.emplace_back([&work] {
                while (work.TakeRow()) {
                }
            });
        } catch (const std::system_error&) {
            // A thread that cannot be created is skipped; the rows it would have taken fall to the
            // threads already running.
            break;  // fewer threads, the same results
        }
    }
    py::list out(rows);
    SignalWatch watch;
    bool interrupted = false;
    int built = 0;
    // Rows become Python objects strictly in order: the next row, if done, is converted with the
    // GIL held. Otherwise the GIL is released to look for Ctrl-C, and then a row is taken or a
    // short wait is made for the next one.
    while (built < rows) {
        if (work.Done(built)) {
            // All rows before built succeeded, so the first error met here is the lowest failing
            // row; the loop stops and the error is raised after the join.
            if (!work.Error(built).empty()) break;
            out[built] = py::cast(ToAnalysis(work.Result(built), n, 1, settings, &frequencies));
            ++built;
            continue;
        }
        // This release covers the rest of the iteration, so taking or waiting for a row never
        // holds the GIL.
        py::gil_scoped_release unlocked;
        if (watch.Interrupted()) {
            interrupted = true;
            work.Stop();
            break;
        }
        // With nothing left to take, row built is in another thread's hands; the wait lasts at
        // most 20 ms before the loop checks again.
        if (!work.TakeRow()) work.WaitFor(built);
    }
    // After a normal finish there is nothing left to take; after an early exit this makes the
    // helpers stop once their current row is done.
    work.Stop();  // nothing is left to take, unless this call ends early
    helpers.Join();
    // KeyboardInterrupt is already set by PyErr_CheckSignals, and error_already_set carries it to
    // Python.
    if (interrupted) throw py::error_already_set();
    if (built < rows)
        throw py::value_error("row " + std::to_string(built) + ": " + work.Error(built));
    return out;
}

Analysis RunAnalysis(const double* data, int n, int blocks, const BlockSettings& settings) {
    // With average K, only the last K rows are analysed; e.g. 30 blocks with K = 10 skips the
    // first 20 x n samples and analyses 10 blocks.
    if (settings.lastBlocks > 0 && blocks > settings.lastBlocks) {
        data += static_cast<std::size_t>(blocks - settings.lastBlocks) * n;
        blocks = settings.lastBlocks;
    }
    std::string error;
    if (!CheckBlockSettings(settings, n, blocks, &error)) throw py::value_error(error);
    auto result = std::make_unique<BlockAnalysis>();
    bool interrupted = false;
    bool done = false;
    SignalWatch watch;
    {
        // data points into the caller's numpy array, which the caller still holds, so the buffer
        // stays valid while the GIL is released.
        py::gil_scoped_release unlocked;
        // Between blocks the interpreter gets to see a Ctrl-C.
        auto goOn = [&interrupted, &watch]() {
            // Called by the chain between blocks; returning false ends AnalyseBlocks early with
            // done false.
            interrupted = watch.Interrupted();
            return !interrupted;
        };
        done = AnalyseBlocks(data, n, blocks, settings, goOn, result.get(), &error);
    }
    // A false return from AnalyseBlocks means either the interrupt, whose KeyboardInterrupt is
    // already set, or a chain error described in error.
    if (!done) {
        if (interrupted) throw py::error_already_set();
        throw py::value_error(error);
    }
    return ToAnalysis(std::move(result), n, blocks, settings);
}

// The Python result of an analysis. frequencies: an array of them to share, or none
// to make one.
Analysis ToAnalysis(std::unique_ptr<BlockAnalysis> result, int n, int blocks,
                    const BlockSettings& settings,
                    const py::array_t<double>* frequencies) {
    Analysis a;
    const double rate = settings.sampleRate;
    const py::ssize_t size = n / 2 + 1;
    // The spectrum is handed over as it was computed, without a copy.
    auto* spectrum = new std::vector<double>(std::move(result->spectrum));
    a.spectrum = ArrayOwning(spectrum, spectrum->data(), size);
    if (frequencies != nullptr) {
        // Copies only the handle, so every row's Analysis refers to the one read-only array.
        a.frequencies = *frequencies;
    } else {
        a.frequencies = py::array_t<double>(size);
        double* f = a.frequencies.mutable_data();
        for (py::ssize_t k = 0; k < size; ++k) f[k] = static_cast<double>(k) * rate / n;
    }
    a.unit = UnitName(settings.unit);
    a.window = WindowName(settings.window);
    a.rate = rate;
    a.n = n;
    a.blocks = blocks;
    a.fundamentalBin = result->fundamentalBin;
    // The centre of the fundamental's entry; e.g. bin 7 at 1800/128 gives 98.4375 Hz.
    a.binFrequencyHz = static_cast<double>(result->fundamentalBin) * rate / n;
    // The tone's own frequency, interpolated between entries; the entry's without a tone.
    a.fundamentalHz =
        result->metrics.valid ? result->metrics.fundamentalFrequency : a.binFrequencyHz;
    a.fundamentalLevel = result->fundamentalLevel;
    a.fundamentalLevelDbm = result->fundamentalLevelDbm;
    a.thdPercent = result->thdPercent;
    for (const PeakFound& p : result->peaks)
        a.peaks.push_back({p.bin, p.frequencyHz, p.level, p.levelDbm});
    a.metrics = MetricsOf(result->metrics, result->metricLevels);
    // samples is low + high and total is every sample analysed, in OverRangeCount's field order.
    a.overRange = {result->overRangeLow + result->overRangeHigh, result->overRangeLow,
                   result->overRangeHigh, result->sampleTotal};
    a.coherentGain = result->windowFigures.coherentGain;
    a.enbwBins = result->windowFigures.enbwBins;
    a.rbwHz = result->rbwHz;
    // The band dict exists only when band= was given. When the band holds no entry, power is NaN
    // and error says why; to_dict turns the NaN into None.
    if (settings.band) {
        py::dict band;
        band["from_hz"] = result->band.fromHz;
        band["to_hz"] = result->band.toHz;
        if (result->bandError.empty()) {
            band["power"] = result->band.power;
        } else {
            band["power"] = std::nan("");
            band["error"] = result->bandError;
        }
        a.band = band;
    }
    return a;
}

// The rate from rate= or scipy's fs=, one of them.
double RateOf(const py::object& rate, const py::object& fs) {
    // Exactly one of rate= and fs= must be given: both missing asks for the rate, and both given
    // refuses the pair.
    if (rate.is_none() == fs.is_none())
        throw py::type_error(rate.is_none() ? "analyse() needs the rate: rate= or fs="
                                            : "give rate= or fs=, not both");
    const py::object& given = rate.is_none() ? fs : rate;
    // A bool is refused even though Python treats it as an int, so rate=True never means 1 sample
    // per second.
    if (py::isinstance<py::bool_>(given) || !py::isinstance<py::float_>(py::float_(given)))
        throw py::type_error("rate " + std::string(py::repr(given)) + ": expected a number");
    return given.cast<double>();
}

py::object Analyse(const py::object& input, const py::object& rateArg, const std::string& window,
                 const std::string& unit, double gain, const py::object& average,
                 const py::object& fs, double offset, const py::object& band) {
    // Converter counts read as volts would be off by orders of magnitude, silently.
    if (py::isinstance<py::array>(input)) {
        const char kind = input.cast<py::array>().dtype().kind();
        if (kind == 'i' || kind == 'u' || kind == 'b')
            throw py::type_error(
                "samples of integer type " + std::string(py::str(input.attr("dtype"))) +
                ": expected volts (floats); converter counts become volts with "
                "pelkor.counts_to_volts(counts, bits)");
    }
    const double rate = RateOf(rateArg, fs);
    const BlockSettings settings =
        ParseBlockSettings(rate, window, unit, gain, average, offset, band);
    // forcecast and c_style give a contiguous float64 view, copying when the input is of another
    // dtype or layout, so samples.data() can be read as rows of n.
    const py::array_t<double, py::array::c_style | py::array::forcecast> samples(input);
    int n = 0;
    int blocks = 0;
    if (samples.ndim() == 1) {
        // Shapes are clamped to 2^30 before narrowing to int, so an oversized array reaches the
        // settings check instead of wrapping around.
        n = static_cast<int>(std::min<py::ssize_t>(samples.shape(0), 1 << 30));
        blocks = 1;
    } else if (samples.ndim() == 2) {
        n = static_cast<int>(std::min<py::ssize_t>(samples.shape(1), 1 << 30));
        blocks = static_cast<int>(std::min<py::ssize_t>(samples.shape(0), 1 << 30));
    } else {
        throw py::value_error("samples with " + std::to_string(samples.ndim()) +
                              " dimensions: expected one block (1-D) or blocks in rows (2-D)");
    }
    // Rows without averaging: a result for each.
    if (samples.ndim() == 2 && settings.averagingMode == 0)
        return AnalyseRows(samples.data(), n, blocks, settings);
    return py::cast(RunAnalysis(samples.data(), n, blocks, settings));
}

py::list PortList(const py::object& profile) {
    const std::string path =
        profile.is_none() ? DefaultProfilePath() : PathText(profile);
    std::string warnings;
    std::vector<ComPortRow> rows;
    {
        py::gil_scoped_release unlocked;
        // The port scan and the profile's COM database are handled without the GIL; the docstring
        // notes that newly seen devices are numbered and saved there.
        rows = ListPorts(path, &warnings);
    }
    if (!warnings.empty()) {
        while (!warnings.empty() && warnings.back() == '\n') warnings.pop_back();
        PyErr_WarnEx(PyExc_RuntimeWarning, warnings.c_str(), 1);
    }
    py::list out;
    for (const ComPortRow& r : rows) {
        py::dict port;
        // A device with no COM number gets None.
        port["com"] = r.number != 0 ? py::object(py::int_(r.number)) : py::none();
        port["path"] = r.path;
        port["present"] = r.present;
        port["saved"] = r.saved;
        // The device keys appear only for ports that are present; absent saved ports have just
        // com, path, present and saved.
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
    // samples is 1-D for one cycle or stream block and 2-D (cycles x N) for a multi-cycle
    // measure().
    py::array_t<double> samples;
    py::array_t<int> counts;
    Analysis result;
    int rate = 0;
    int n = 0;
    int channel = 0;
    int bits = 0;
    long long index = 0;
    long long firstSample = 0;
    double timeS = 0.0;             // of the first sample, from the stream's start
    py::object started = py::none();  // wall-clock datetime (UTC) of the first sample
};

// Now, as an aware datetime in UTC.
py::object UtcNow() {
    // Timezone-aware, so Later's additions and to_dict's isoformat carry the +00:00 offset.
    py::module_ dt = py::module_::import("datetime");
    return dt.attr("datetime").attr("now")(dt.attr("timezone").attr("utc"));
}

// start + seconds, as a datetime.
py::object Later(const py::object& start, double seconds) {
    py::module_ dt = py::module_::import("datetime");
    // Python's datetime + timedelta, so fractional seconds are kept to microseconds.
    return start + dt.attr("timedelta")(py::arg("seconds") = seconds);
}

// The exception of an outcome that is not a result, with the module's classes.
[[noreturn]] void RaiseOutcome(py::handle m, Outcome outcome, const std::string& message,
                               long long firstLost = -1) {
    // Outcomes not listed below raise the base pelkor.Error with the message.
    const char* name = "Error";
    switch (outcome) {
        case Outcome::SamplesLost: {
            // SamplesLost is built as an instance so that first_lost_sample can be set on it
            // before it becomes the pending exception.
            py::object error = m.attr("SamplesLost")(message);
            error.attr("first_lost_sample") = firstLost;
            PyErr_SetObject(m.attr("SamplesLost").ptr(), error.ptr());
            throw py::error_already_set();
        }
        // A port whose line settings fail is reported as NoInstrument, the same as one that does
        // not open.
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
        // Bad settings and bad port text are the caller's arguments, so they raise ValueError
        // rather than a pelkor.Error subclass.
        case Outcome::RefusedSettings:
        case Outcome::BadPort:
            throw py::value_error(message);
        default:
            break;
    }
    // The class is found by name on the module, so every name above must match one registered in
    // PYBIND11_MODULE.
    PyErr_SetString(m.attr(name).ptr(), message.c_str());
    throw py::error_already_set();
}

// The module, borrowed: it lives as long as the interpreter, and a reference
// dropped after the interpreter's end would crash at exit.
py::handle& Module() {
    // A plain handle holds no reference, so nothing is released at exit. It is set in
    // PYBIND11_MODULE before any function here can run.
    static py::handle module;
    return module;
}

// The C++ instrument with a lock of its own: one call at a time, whichever thread.
struct PyInstrument {
    // Every call that reaches the instrument through this binding takes lock first, so calls from
    // different Python threads run one at a time.
    std::unique_ptr<CPythonInstrument> instrument = std::make_unique<CPythonInstrument>();
    std::mutex lock;
    // A PyStream keeps the value this had when it started. Any EndStreams call moves it on, so
    // that stream sees a mismatch; e.g. a stream started at 3 followed by measure() sees 4 and
    // raises StreamClosed.
    long long streams = 0;  // which stream may still read
    std::string streamsEnded = "the stream was closed";  // why the streams before it ended
};

// Ends the stream that may still read, saying why.
void EndStreams(PyInstrument& self, const char* reason) {
    // Called with the GIL held and before the lock is taken, so an older stream's next Next sees
    // the change even while this call waits for the instrument.
    ++self.streams;
    self.streamsEnded = reason;
}

// The GIL is released before the lock is taken, so a thread waiting on the lock never holds the
// GIL that the lock holder's check needs. The lock is released before the GIL is retaken on the
// way out.
template <typename Work>
Outcome WithoutGil(PyInstrument& self, bool* interrupted, Work work) {
    std::function<bool()> check = [interrupted]() {
        py::gil_scoped_acquire locked;
        // Sticky: once a signal handler has raised, later checks return true without running the
        // handlers again, leaving the first exception set.
        if (!*interrupted && PyErr_CheckSignals() != 0) *interrupted = true;
        return *interrupted;
    };
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> hold(self.lock);
    return work(check);
}

// started: the wall-clock time of the stream's (or the cycle's) first sample.
Block MakeBlock(ReceivedBlock& received, const AcquisitionSettings& s, const BlockSettings& b,
                const py::object& started) {
    Block block;
    // Seconds from the stream's first sample; e.g. first sample 256 at 1800 samples/s gives about
    // 0.142 s. A cycle's block has first sample 0, so started is the call's own time.
    block.timeS = static_cast<double>(received.firstSample) / s.rate;
    block.started = Later(started, block.timeS);
    block.rate = s.rate;
    block.n = s.samples;
    block.channel = s.channel;
    block.bits = s.bits;
    block.index = received.index;
    block.firstSample = received.firstSample;
    // The volts are moved into a heap vector owned by the array, leaving received.volts empty.
    auto* volts = new std::vector<double>(std::move(received.volts));
    block.samples = ArrayOwning(volts, volts->data(), static_cast<py::ssize_t>(volts->size()));
    block.counts =
        py::array_t<int>(static_cast<py::ssize_t>(received.counts.size()), received.counts.data());
    // Each block is analysed alone, with the GIL released inside RunAnalysis; a Ctrl-C there
    // raises KeyboardInterrupt and the block is lost.
    block.result = RunAnalysis(block.samples.data(), s.samples, 1, b);
    return block;
}

AcquisitionSettings CheckedAcquisition(int rate, int samples, int channel, int bits) {
    AcquisitionSettings s{rate, samples, channel, bits};
    std::string error;
    // Refused here, before any EndStreams or instrument call, so a bad argument leaves a running
    // stream untouched.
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
        // demo and port exclude each other. profile is ignored in demo mode, since it only feeds
        // the port's COM database.
        if (!port.is_none()) throw py::value_error("give a port or demo=True, not both");
        if (!signals.is_none()) {
            // A single str counts as one signal; iterating it would otherwise yield one signal per
            // character.
            if (py::isinstance<py::str>(signals)) {
                setup.signals.push_back(signals.cast<std::string>());
            } else {
                for (const py::handle item : signals) setup.signals.push_back(py::str(item));
            }
        }
        // Any object is taken by its str(), so fault="stall" and a str-like object both work.
        if (!fault.is_none()) setup.fault = py::str(fault).cast<std::string>();
    } else {
        if (port.is_none())
            throw py::value_error("no instrument: give port=\"COMn\", a device path, or demo=True");
        if (!signals.is_none() || !fault.is_none())
            throw py::value_error("signals and fault apply to demo=True only");
        setup.port = PathText(port);
        setup.profilePath =
            profile.is_none() ? DefaultProfilePath() : PathText(profile);
    }
    // A shared_ptr because each Stream keeps its instrument as owner and must keep it alive.
    auto self = std::make_shared<PyInstrument>();
    std::string message;
    Outcome o;
    {
        // Connecting can wait on the port and the handshake, so the GIL is released. No lock is
        // taken, because no other thread can see self yet.
        py::gil_scoped_release unlocked;
        o = self->instrument->Open(setup, &message);
    }
    // The profile's warnings are issued even when the connection fails, before its exception is
    // raised.
    if (!self->instrument->Warnings().empty())
        PyErr_WarnEx(PyExc_RuntimeWarning, self->instrument->Warnings().c_str(), 1);
    if (o != Outcome::Connected) RaiseOutcome(Module(), o, message);
    return self;
}

py::object Measure(PyInstrument& self, int rate, int samples, int channel, int bits,
                   const std::string& window, const std::string& unit, double gain,
                   const py::object& average, int blocks, double offset, const py::object& band) {
    const AcquisitionSettings s = CheckedAcquisition(rate, samples, channel, bits);
    BlockSettings b = ParseBlockSettings(rate, window, unit, gain, average, offset, band);
    // The converter resolution reaches the block settings only here, after both settings have
    // passed their own checks.
    b.bits = s.bits;
    std::string error;
    if (!CheckBlockSettings(b, samples, blocks, &error)) throw py::value_error(error);
    std::vector<ReceivedBlock> received(static_cast<std::size_t>(blocks));
    bool interrupted = false;
    std::string message;
    // Ends any stream only after every argument check has passed, so a refused call leaves the
    // stream running.
    EndStreams(self, "replaced by measure() on the same instrument");
    // Taken before the cycles start, with the GIL held, as the wall-clock time of the first cycle.
    const py::object started = UtcNow();
    const Outcome o = WithoutGil(self, &interrupted, [&](const std::function<bool()>& check) {
        // Cycles run back to back under the one lock; the first outcome other than Measured stops
        // the rest.
        for (ReceivedBlock& r : received) {
            const Outcome one = self.instrument->Measure(s, check, &r, &message);
            if (one != Outcome::Measured) return one;
        }
        return Outcome::Measured;
    });
    // An Interrupted outcome without our check having fired gets a fresh KeyboardInterrupt. When
    // the check fired, the handler's exception is already set.
    if (o == Outcome::Interrupted) {
        if (interrupted) throw py::error_already_set();
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        throw py::error_already_set();
    }
    if (o != Outcome::Measured) RaiseOutcome(Module(), o, message);
    if (blocks == 1) return py::cast(MakeBlock(received[0], s, b, started));
    // Several cycles: the rows averaged as the dialog averages its cycles.
    Block block;
    block.rate = s.rate;
    block.n = s.samples;
    block.channel = s.channel;
    block.bits = s.bits;
    // The last cycle's number. first_sample and time_s stay 0, as for a single cycle.
    block.index = blocks - 1;
    block.started = started;
    // Rows are cycles; e.g. blocks = 4 and samples = 128 give 4 x 128 arrays, copied because each
    // cycle arrived in its own vector.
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
    // Averaged as b's mode says; with average K, RunAnalysis keeps only the last K rows.
    block.result = RunAnalysis(volts.data(), samples, blocks, b);
    return py::cast(block);
}

// The blocks of one stream, in order; ends when the time is up or a break stops it.
struct PyStream {
    // Holds the instrument alive for as long as the stream object lives, even after the Instrument
    // is dropped in Python.
    std::shared_ptr<PyInstrument> owner;
    long long generation = 0;
    AcquisitionSettings settings;
    BlockSettings blockSettings;
    py::object started;  // wall-clock time of the stream's first sample
    bool done = false;
    std::string ended;  // why it ended, once it did by close() or by another

    PyStream() = default;
    PyStream(const PyStream&) = delete;
    PyStream& operator=(const PyStream&) = delete;
    // A stream dropped without close() (a break out of `for b in inst.stream()`)
    // stops the instrument all the same.
    ~PyStream() {
        // Skips the stop when the stream already ended, was never started, or was replaced,
        // because then the instrument's stream belongs to someone else or is gone.
        if (done || !owner || owner->streams != generation) return;
        done = true;
        std::lock_guard<std::mutex> hold(owner->lock);
        owner->instrument->StopStream();
    }

    void Close() {
        if (done) return;
        done = true;
        // A replaced stream must not stop the instrument: only the reason recorded by EndStreams
        // is taken over.
        if (owner->streams != generation) {
            ended = owner->streamsEnded;
            return;
        }
        ended = "the stream was closed";
        // Released before taking the lock, in the same order as WithoutGil.
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> hold(owner->lock);
        owner->instrument->StopStream();
    }

    [[noreturn]] void RaiseClosed() {
        PyErr_SetString(Module().attr("StreamClosed").ptr(), ended.c_str());
        throw py::error_already_set();
    }

    Block Next() {
        // Replacement is noticed on the first Next after it, taking over the reason EndStreams
        // recorded.
        if (!done && owner->streams != generation) {
            done = true;
            ended = owner->streamsEnded;
        }
        if (done) {
            // Time is up, or the instrument stopped it: the loop ends; closed or
            // replaced: the loop hears why.
            if (ended.empty()) throw py::stop_iteration();
            RaiseClosed();
        }
        ReceivedBlock r;
        std::string message;
        bool interrupted = false;
        const Outcome o = WithoutGil(*owner, &interrupted, [&](const std::function<bool()>& check) {
            return owner->instrument->NextStreamBlock(check, &r, &message);
        });
        // The next block is analysed and timed from the stream's own start time.
        if (o == Outcome::Measured) return MakeBlock(r, settings, blockSettings, started);
        done = true;
        // Connected here means the stream ran its seconds: the for loop ends normally.
        if (o == Outcome::Connected) throw py::stop_iteration();
        if (o == Outcome::Interrupted) {
            if (interrupted) throw py::error_already_set();
            PyErr_SetNone(PyExc_KeyboardInterrupt);
            throw py::error_already_set();
        }
        // SamplesAtEnd becomes first_lost_sample; the other outcomes ignore it.
        RaiseOutcome(Module(), o, message, owner->instrument->SamplesAtEnd());
    }
};

std::shared_ptr<PyStream> Stream(const std::shared_ptr<PyInstrument>& self,
                                 const py::object& seconds, int rate, int samples, int channel,
                                 int bits, int overlap, const std::string& window,
                                 const std::string& unit, double gain, double offset,
                                 const py::object& band) {
    const AcquisitionSettings s = CheckedAcquisition(rate, samples, channel, bits);
    BlockSettings b = ParseBlockSettings(rate, window, unit, gain, py::none(), offset, band);
    b.bits = s.bits;
    double limit = 0.0;
    if (!seconds.is_none()) {
        // bool is excluded, since Python would otherwise accept seconds=True as 1.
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
    // Refused here in the words of every other front, before the instrument is touched.
    if (!StreamOverlapValid(overlap))
        throw py::value_error("overlap " + std::to_string(overlap) +
                              ": allowed: " + AllowedOverlaps());
    std::string message;
    bool interrupted = false;
    // Bumped after every check has passed. A StartStream that then fails has still ended the
    // earlier stream.
    EndStreams(*self, "replaced by a new stream() on the same instrument");
    const long long generation = self->streams;
    const py::object started = UtcNow();
    // The interrupt check is not used: starting a stream is not interrupted from here.
    const Outcome o = WithoutGil(*self, &interrupted, [&](const std::function<bool()>&) {
        return self->instrument->StartStream(s, overlap, limit, &message);
    });
    // StartStream reports success as Measured; any other outcome raises, and no Stream object is
    // made.
    if (o != Outcome::Measured) RaiseOutcome(Module(), o, message);
    auto stream = std::make_shared<PyStream>();
    stream->owner = self;
    stream->generation = generation;
    stream->settings = s;
    stream->blockSettings = b;
    stream->started = started;
    return stream;
}

void CloseInstrument(PyInstrument& self) {
    // Ends the streams first, so their next Next raises StreamClosed saying the instrument was
    // closed and their destructors skip StopStream.
    EndStreams(self, "the instrument was closed");
    py::gil_scoped_release unlocked;
    std::lock_guard<std::mutex> hold(self.lock);
    self.instrument->Close();
}

// A recording opened by read_recording: its settings at once, its samples
// when asked for, in pieces or whole. The file is read without the GIL.
struct Recording {
    std::shared_ptr<CRecordingFile> file;  // null for one unpickled (its samples are held)
    // A set of segments read as one: its files in order, each with the index
    // in the set of its first sample (file is null then).
    std::vector<std::shared_ptr<CRecordingFile>> parts;
    // Ascending, with partFirst[k] the set's index of part k's first sample; the first entry is 0.
    std::vector<long long> partFirst;
    py::object whole = py::none();         // every sample, once read whole
    py::object rate = py::none();
    std::string format;
    bool complete = true;
    py::dict settings;
    std::string path;
    std::string note;
    long long frames = 0;
    long long rowLength = 0;  // N for saved blocks: read whole, they come back as rows
};

std::string TooMuchAtOnce(const Recording& r, long long count) {
    return r.path + ": " + std::to_string(count) + " samples, more than the " +
           std::to_string(kMaxWholeRecordingSamples) +
           " read at once; take a slice (recording[a:b]) or blocks(size)";
}

// Up to count samples from first on, from the file or from the one part of a
// set that holds first (fewer where that part ends); -1 with *error.
long long ReadPiece(const Recording& r, long long first, double* to, long long count,
                    std::string* error) {
    // A single file is read directly; only a set needs the part lookup.
    if (r.parts.empty()) return r.file->Read(first, to, count, error);
    // upper_bound finds the first part starting after first, and the one before it holds first.
    // For example, with {0, 1000, 2500} and first = 1200, part 1 is read from its sample 200.
    const auto after = std::upper_bound(r.partFirst.begin(), r.partFirst.end(), first);
    // An index before the set's start reads nothing, which the caller takes as the end.
    if (after == r.partFirst.begin()) return 0;
    const size_t k = static_cast<size_t>(after - r.partFirst.begin()) - 1;
    // Stops at the part's end; ReadRange loops to continue in the next part.
    return r.parts[k]->Read(first - r.partFirst[k], to, count, error);
}

void CloseRecording(Recording& r) {
    // Only the files are closed: whole, if already read, stays usable.
    if (r.file) r.file->Close();
    for (const std::shared_ptr<CRecordingFile>& part : r.parts) part->Close();
}

// Samples first .. first + count - 1 (fewer at the file's end).
py::array_t<double> ReadRange(const Recording& r, long long first, long long count) {
    // Checked before allocating, so an oversized slice fails without taking memory.
    if (count > kMaxWholeRecordingSamples) throw py::value_error(TooMuchAtOnce(r, count));
    // An unpickled recording has no file: it reads from whole, flattened, with first and count
    // clamped. For example, 100 samples, first 90 and count 20 give 10.
    if (r.file == nullptr && r.parts.empty()) {
        const py::array_t<double> all = py::array_t<double>::ensure(r.whole).attr("ravel")();
        const long long size = static_cast<long long>(all.size());
        first = std::clamp(first, 0ll, size);
        count = std::clamp(count, 0ll, size - first);
        py::array_t<double> out(static_cast<py::ssize_t>(count));
        std::copy_n(all.data() + first, count, out.mutable_data());
        return out;
    }
    // A negative count makes an empty array and skips the loop.
    py::array_t<double> out(static_cast<py::ssize_t>(std::max(count, 0ll)));
    double* to = out.mutable_data();
    long long done = 0;
    std::string error;
    bool failed = false;
    {
        // Only C++ file objects are touched inside, so the GIL can be let go while the disk is
        // read.
        py::gil_scoped_release release;
        while (done < count) {
            const long long got = ReadPiece(r, first + done, to + done, count - done, &error);
            // A negative count is a read error; zero is the data's end. Both stop the loop, but
            // only the first raises.
            if (got < 0) failed = true;
            if (got <= 0) break;
            done += got;
        }
    }
    if (failed) throw py::value_error(error);
    // Shortened in place when the file ends before count samples; the array is new and unshared,
    // so resizing is allowed.
    if (done < count) out.resize({static_cast<py::ssize_t>(done)});
    return out;
}

py::object WholeRecording(Recording& r) {
    // The first call reads and keeps the samples; later calls and the samples property return the
    // same array.
    if (!r.whole.is_none()) return r.whole;
    py::array_t<double> all = ReadRange(r, 0, r.frames);
    // Saved blocks come back as rows, one a block, as analyse() takes them.
    const long long n = r.rowLength;
    const long long size = static_cast<long long>(all.size());
    // Rows only when the size is a whole number of blocks; e.g. 640 samples with N = 128 give 5 x
    // 128, while 650 stay 1-D.
    if (n > 0 && size > 0 && size % n == 0)
        all = all.reshape({static_cast<py::ssize_t>(size / n), static_cast<py::ssize_t>(n)});
    r.whole = all;
    return all;
}

// Sample `index` (negative from the end) or a slice's samples.
py::object RecordingItem(const Recording& r, const py::object& key) {
    if (py::isinstance<py::slice>(key)) {
        py::ssize_t start = 0, stop = 0, step = 0, length = 0;
        // compute turns the slice into start, stop, step and length for frames samples. It fails
        // with a Python error set, e.g. for step 0.
        if (!key.cast<py::slice>().compute(static_cast<py::ssize_t>(r.frames), &start, &stop,
                                           &step, &length))
            throw py::error_already_set();
        if (length == 0) return py::array_t<double>(0);
        // Forward contiguous slices are read in one ReadRange; only strided ones take the path
        // below.
        if (step == 1) return ReadRange(r, start, length);
        if (length > kMaxWholeRecordingSamples) throw py::value_error(TooMuchAtOnce(r, length));
        // Every step-th sample, read a piece at a time so memory stays with the result.
        py::array_t<double> out(length);
        double* to = out.mutable_data();
        // low is the lowest index the slice touches and span covers through its highest. For
        // example, r[10:0:-3] has start 10 and length 4, so low = 1 and span = 10, covering
        // indices 1 to 10.
        const long long low = step > 0 ? start : start + (length - 1) * step;
        const long long span = static_cast<long long>(length - 1) * std::abs(step) + 1;
        // Pieces are at least 65536 samples and at least one step long, so memory holds one piece
        // plus the result, and a large step still lands a pick in each piece.
        const long long piece = std::max<long long>(1 << 16, std::abs(step));
        long long taken = 0;
        for (long long at = low; at < low + span && taken < length; at += piece) {
            const py::array_t<double> part = ReadRange(r, at, std::min(piece, low + span - at));
            const double* from = part.data();
            for (long long k = 0; k < static_cast<long long>(part.size()); ++k) {
                // Picks the samples whose distance from low is a multiple of the step, in
                // ascending order; for the example above, 1, 4, 7 and 10.
                if ((at + k - low) % std::abs(step) == 0 && taken < length)
                    to[taken++] = from[k];
            }
        }
        // A negative step wants the picks from high to low, so 1, 4, 7, 10 become 10, 7, 4, 1.
        if (step < 0) std::reverse(to, to + taken);
        return out;
    }
    // Accepts ints and anything with __index__, such as numpy integers; floats and other types
    // raise TypeError.
    if (!py::isinstance<py::int_>(key) && !py::hasattr(key, "__index__"))
        throw py::type_error("a recording is indexed by a sample number or a slice, not " +
                             std::string(py::str(key.get_type().attr("__name__"))));
    long long index = py::int_(key.attr("__index__")()).cast<long long>();
    // Negative indices count from the end: -1 is the last sample.
    if (index < 0) index += r.frames;
    if (index < 0 || index >= r.frames)
        throw py::index_error("sample " + std::string(py::str(key)) + " is outside the " +
                              std::to_string(r.frames) + " samples");
    const py::array_t<double> one = ReadRange(r, index, 1);
    // A file that ends before the index it claims to have raises IndexError naming the sample.
    if (one.size() != 1) throw py::index_error(r.path + ": the file ends before sample " +
                                               std::to_string(index));
    return py::float_(one.data()[0]);
}

// blocks(): size samples at a time, a block starting every hop samples.
struct RecordingBlocks {
    Recording recording;
    long long size = 0;
    long long hop = 0;
    bool partial = false;
    long long next = 0;
};

RecordingBlocks Blocks(const Recording& r, const py::object& sizeArg, const py::object& hopArg,
                       bool partial) {
    // Sizes must be Python ints of at least 1; bools and floats are refused.
    auto whole = [](const py::object& v, const char* name) {
        if (py::isinstance<py::bool_>(v) || !py::isinstance<py::int_>(v) || v.cast<long long>() < 1)
            throw py::value_error(std::string(name) + " " + std::string(py::repr(v)) +
                                  ": expected a whole number of samples above 0");
        return v.cast<long long>();
    };
    RecordingBlocks b;
    // A copy that shares the recording's file objects and Python values, so closing the recording
    // also ends this iterator's reads.
    b.recording = r;
    if (sizeArg.is_none()) {
        py::object n = py::none();
        // Without size, the block size is the recording's own N, None when the file does not give
        // it.
        if (r.settings.contains("samples")) n = r.settings["samples"];
        if (n.is_none())
            throw py::value_error(r.path + ": the recording does not say its block size; give "
                                  "blocks(size)");
        b.size = n.cast<long long>();
    } else {
        b.size = whole(sizeArg, "size");
    }
    // Capped like a whole read, since each block is read into memory at once.
    if (b.size > kMaxWholeRecordingSamples) throw py::value_error(TooMuchAtOnce(r, b.size));
    // hop defaults to size for back-to-back blocks; a smaller hop overlaps them, a larger one
    // skips samples.
    b.hop = hopArg.is_none() ? b.size : whole(hopArg, "hop");
    b.partial = partial;
    return b;
}

py::array_t<double> NextBlock(RecordingBlocks& b) {
    if (b.next >= b.recording.frames) throw py::stop_iteration();
    py::array_t<double> block = ReadRange(b.recording, b.next, b.size);
    // A short last block is dropped unless partial. For example, 300 samples with size 128 give
    // blocks at 0 and 128, while the 44 left at 256 end the iteration; next then stays at the end.
    if (block.size() == 0 || (block.size() < b.size && !b.partial)) {
        b.next = b.recording.frames;
        throw py::stop_iteration();
    }
    b.next += b.hop;
    return block;
}

Recording ReadRecordingFile(const py::object& pathArg) {
    Recording out;
    out.path = PathText(pathArg);
    out.file = std::make_shared<CRecordingFile>();
    std::string error;
    bool ok = false;
    {
        py::gil_scoped_release release;
        // Opening can read a whole header or scan to the file's end, so it runs without the GIL.
        ok = out.file->Open(out.path, &error);
    }
    if (!ok) throw py::value_error(error);
    const RecordingSamples& r = out.file->Description();
    out.frames = out.file->Frames();
    out.note = out.file->Note();
    // Only saved blocks have a row length, so only they come back as rows.
    if (r.format == "blocks" && r.sampleCount > 0) out.rowLength = r.sampleCount;
    // A rate of 0 means the file does not say; that is the case for a text of volts.
    out.rate = r.sampleRate > 0 ? py::object(py::int_(r.sampleRate)) : py::object(py::none());
    out.format = r.format;
    out.complete = r.complete;
    // A setting is None where the file does not give it: channel 0 is a real channel, so its test
    // is >= 0, while bits and samples need > 0.
    auto optionalInt = [](int v, bool known) {
        return known ? py::object(py::int_(v)) : py::object(py::none());
    };
    out.settings["channel"] = optionalInt(r.channel, r.channel >= 0);
    out.settings["bits"] = optionalInt(r.bits, r.bits > 0);
    out.settings["samples"] = optionalInt(r.sampleCount, r.sampleCount > 0);
    out.settings["start"] = r.start.empty() ? py::object(py::none()) : py::object(py::str(r.start));
    out.settings["gain"] = r.gain;
    out.settings["unit"] = r.unit;
    out.settings["offset"] = r.inputOffset;
    out.settings["window"] =
        r.levelsWindow.empty() ? py::object(py::none()) : py::object(py::str(r.levelsWindow));
    // A name is any bytes the profile held: undecodable ones are shown, not raised.
    out.settings["name"] =
        r.channelName.empty()
            ? py::object(py::none())
            : py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(
                  r.channelName.data(), static_cast<py::ssize_t>(r.channelName.size()), "replace"));
    return out;
}

py::tuple RecordingShape(const Recording& r) {
    // The row shape only when frames is a whole number of rows; a set or a cut-short file shows
    // (frames,).
    if (r.rowLength > 0 && r.frames > 0 && r.frames % r.rowLength == 0)
        return py::make_tuple(r.frames / r.rowLength, r.rowLength);
    return py::make_tuple(r.frames);
}

// Several segments of one run as one recording: in the order of their first
// samples, one after the other, with the index of the first sample after each
// gap. Each part stays open and is read only where a slice or block falls.
Recording ReadRecordingSet(const py::sequence& paths) {
    std::vector<std::string> names;
    for (const py::handle p : paths) names.push_back(PathText(p));
    if (names.empty()) throw py::value_error("read_recording: an empty list of paths");
    std::vector<SegmentPart> parts;
    std::string error;
    bool ok = false;
    {
        py::gil_scoped_release release;
        // Orders the paths by their first samples and marks where a gap comes before a part,
        // without the GIL.
        ok = OrderSegmentSet(names, &parts, &error);
    }
    if (!ok) throw py::value_error(error);
    py::list gaps, ordered;
    Recording out;
    long long at = 0;
    for (const SegmentPart& part : parts) {
        Recording r = ReadRecordingFile(py::str(part.path));
        // The first part supplies rate, format, note and settings for the whole set; later parts
        // only add their files and lengths.
        if (out.parts.empty()) out = r;
        // A gap is recorded as the set's index where the part begins; e.g. parts of 1000 and 500
        // with a gap before the second give gaps [1000]. The first part's gap flag is ignored.
        if (part.gapBefore && !out.parts.empty()) gaps.append(at);
        // The set counts as complete only when every part does.
        out.complete = out.complete && r.complete;
        out.parts.push_back(r.file);
        out.partFirst.push_back(at);
        at += r.frames;
        ordered.append(py::str(part.path));
    }
    // No single file, so reads go through parts; rowLength 0 keeps a set's samples 1-D.
    out.file = nullptr;
    out.rowLength = 0;
    out.frames = at;
    out.settings["segments"] = py::int_(parts.size());
    out.settings["gaps"] = gaps;
    out.settings["paths"] = ordered;
    return out;
}

py::object ReadRecordingArg(const py::object& path) {
    // A str, bytes or path-like is one file; any other sequence a set of segments.
    const bool one = py::isinstance<py::str>(path) || py::isinstance<py::bytes>(path) ||
                     py::hasattr(path, "__fspath__");
    if (!one && py::isinstance<py::sequence>(path)) {
        return py::cast(ReadRecordingSet(path.cast<py::sequence>()));
    }
    return py::cast(ReadRecordingFile(path));
}

// The converter's full scale in counts at 8 or 10 bits.
int FullScaleCounts(int bits) {
    // Only 8 and 10 bits exist, so any other value is refused with the allowed list.
    if (bits != 8 && bits != 10)
        throw py::value_error("bits " + std::to_string(bits) + ": allowed: " + AllowedBits());
    return bits == 8 ? 255 : 1023;
}

// Keys of to_dict() that hold arrays or lists, not figures.
bool IsBulk(const std::string& key) {
    return key == "spectrum" || key == "frequencies" || key == "samples_array" ||
           key == "peaks" || key == "counts";
}

// d's figures into row, nested dicts as "outer.inner".
void Flatten(const py::dict& d, const std::string& prefix, py::dict& row) {
    // Nested dicts become dotted columns, e.g. {"metrics": {"snr_db": 60}} gives "metrics.snr_db".
    // Lists such as metrics.harmonics and the IsBulk keys stay out.
    for (const auto item : d) {
        const std::string key = py::str(item.first);
        if (IsBulk(key)) continue;
        if (py::isinstance<py::dict>(item.second)) {
            Flatten(item.second.cast<py::dict>(), prefix + key + ".", row);
        } else if (!py::isinstance<py::list>(item.second)) {
            row[py::str(prefix + key)] = item.second;
        }
    }
}

py::object ToDataFrame(const py::iterable& results) {
    // Imported per call, so the module loads without pandas and only this function raises
    // ImportError.
    py::module_ pandas = py::module_::import("pandas");
    py::list rows;
    for (const py::handle item : results) {
        py::dict row;
        // A Block's own to_dict would bring its samples and counts, so its result is flattened
        // instead, and the block's own figures are added after it.
        if (py::isinstance<Block>(item)) {
            const Block& b = item.cast<const Block&>();
            py::dict result = item.attr("result").attr("to_dict")();
            Flatten(result, "", row);
            row["index"] = b.index;
            row["first_sample"] = b.firstSample;
            row["time_s"] = b.timeS;
            row["started"] = b.started;
            row["channel"] = b.channel;
            row["bits"] = b.bits;
        } else if (py::isinstance<py::dict>(item)) {
            Flatten(item.cast<py::dict>(), "", row);
        } else if (py::hasattr(item, "to_dict")) {
            Flatten(item.attr("to_dict")().cast<py::dict>(), "", row);
        } else {
            throw py::type_error("to_dataframe: " + std::string(py::repr(py::type::of(item))) +
                                 ": expected Analysis, Block or a dict from to_dict()");
        }
        rows.append(row);
    }
    // One row per result; the columns are the union of the rows' keys, with missing entries left
    // empty by pandas.
    return pandas.attr("DataFrame")(rows);
}

using CArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// A result of the input's shape: a float for a scalar, an array otherwise.
template <typename Out>
py::object ShapedLike(const CArray& in, py::array_t<Out>& out) {
    // A 0-dimensional input gives a Python scalar through item(); e.g. counts_to_volts(128, 8)
    // returns a float.
    if (in.ndim() == 0) return out.attr("item")();
    return std::move(out);
}

// The chain's decode: counts x 5/full scale volts at the converter, then (v - 2.5) x 2
// at the input (-5..+5 V).
py::object CountsToVolts(const CArray& counts, int bits) {
    // Called only for its bits check, which raises before any work is done.
    FullScaleCounts(bits);
    const double perCount = bits == 10 ? kVoltsPerCount10 : kVoltsPerCount8;
    // The output takes the input's shape, whatever its number of dimensions.
    py::array_t<double> out(std::vector<py::ssize_t>(counts.shape(), counts.shape() + counts.ndim()));
    const double* in = counts.data();
    double* v = out.mutable_data();
    // The full range maps to the input's -5..+5 V; e.g. at 8 bits, count 255 gives +5 V and count
    // 0 gives -5 V.
    for (py::ssize_t k = 0; k < counts.size(); ++k) v[k] = ScaleToInput(in[k] * perCount);
    return ShapedLike(counts, out);
}

// Its inverse, rounded to the nearest count and held at the rails.
py::object VoltsToCounts(const CArray& volts, int bits) {
    const int full = FullScaleCounts(bits);
    py::array_t<std::int32_t> out(
        std::vector<py::ssize_t>(volts.shape(), volts.shape() + volts.ndim()));
    const double* in = volts.data();
    std::int32_t* c = out.mutable_data();
    for (py::ssize_t k = 0; k < volts.size(); ++k) {
        if (std::isnan(in[k]))
            throw py::value_error("volts[" + std::to_string(k) + "] is nan: expected a voltage");
        // For example, at 10 bits 0 V gives 511.5, which rounds away from zero to 512. +6 V gives
        // about 1125.3, which is held at 1023. Infinities pass the NaN check and are held at 0 or
        // full.
        const double counts = std::round((in[k] / 2.0 + 2.5) * full / 5.0);
        c[k] = static_cast<std::int32_t>(std::clamp(counts, 0.0, static_cast<double>(full)));
    }
    return ShapedLike(volts, out);
}

}  // namespace

PYBIND11_MODULE(pelkor, m) {
    m.doc() =
        "Pelkor from Python: the instrument, the analysis chain and the serial ports of the "
        "Pelkor spectrum analyser.\n\n"
        "Instrument(demo=True) or Instrument(\"COM3\") measures and streams blocks;\n"
        "analyse(samples, rate) runs the dialog's own chain (window, spectrum, peak search, THD)\n"
        "on blocks of volts; list_ports() lists the serial ports. Arrays are numpy's.";

    // PyErr_NewExceptionWithDoc returns a new reference, or null with an error set, so it is
    // stolen and checked.
    py::object base = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        "pelkor.Error", "Base of every error the instrument reports.", PyExc_Exception, nullptr));
    if (!base) throw py::error_already_set();
    m.attr("Error") = base;
    struct Kind {
        const char* name;
        const char* doc;
    };
    // Every class below derives from base, so except pelkor.Error catches them all, while the
    // ValueErrors this module raises stay outside it.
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
        {"SamplesLost",
         "A stream delivered far fewer samples than its rate gives: the blocks would not be "
         "gapless. first_lost_sample is the index of the first sample that did not come."},
        {"StreamClosed",
         "A stream was iterated after it ended: closed, replaced by measure() or a new "
         "stream() on the same instrument, or its instrument closed. The text says which."},
    };
    for (const Kind& k : kinds) {
        py::object cls = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
            (std::string("pelkor.") + k.name).c_str(), k.doc, base.ptr(), nullptr));
        if (!cls) throw py::error_already_set();
        m.attr(k.name) = cls;
    }

    py::class_<Peak> peak(m, "Peak", "One of the further peaks the search found.");
    // The builder lives only for this statement; Finish must come last because it installs
    // pickling and to_dict from the fields added so far.
    FieldTable<Peak>(peak)
        .Field("bin", &Peak::bin, "The entry of the spectrum.")
        .Field("frequency_hz", &Peak::frequencyHz, "The entry's frequency, bin x rate / N.")
        .Field("level", &Peak::level, "The level in the analysis' unit.")
        .Field("level_dbm", &Peak::levelDbm, "The level on the nominal dBm scale.")
        .Finish();
    peak.def("__repr__", [](const Peak& p) {
        return "Peak(bin=" + std::to_string(p.bin) + ", frequency_hz=" + Repr(p.frequencyHz) +
               ", level=" + Repr(p.level) + ")";
    });

    py::class_<OverRangeCount> overRange(
        m, "OverRange", "Samples at or beyond the converter's rails (-5 V and +5 V).");
    FieldTable<OverRangeCount>(overRange)
        .Field("samples", &OverRangeCount::samples, "low + high.")
        .Field("low", &OverRangeCount::low, "Samples at or below -5 V.")
        .Field("high", &OverRangeCount::high, "Samples at or above +5 V.")
        .Field("total", &OverRangeCount::total, "Samples analysed.")
        .Finish();
    // OverRange is truthy when any sample reached a rail, so `if result.over_range:` reads
    // naturally.
    overRange.def("__bool__", [](const OverRangeCount& o) { return o.samples > 0; })
        .def("__repr__", [](const OverRangeCount& o) {
            return "OverRange(samples=" + std::to_string(o.samples) +
                   ", low=" + std::to_string(o.low) + ", high=" + std::to_string(o.high) +
                   ", total=" + std::to_string(o.total) + ")";
        });

    py::class_<Metrics> metrics(
        m, "Metrics",
        "Distortion and noise figures of the blocks, from a lobe-excluding analysis of their own.");
    // Two attributes have other names in to_dict: fundamental_hz becomes fundamental_frequency_hz
    // and enob becomes enob_bits, as the command line's record names them.
    FieldTable<Metrics>(metrics)
        .Field("valid", &Metrics::valid,
               "False when the fundamental's lobe holds no power; every figure is 0 then.")
        .Field("fundamental_hz", &Metrics::fundamentalHz,
               "The fundamental's frequency, interpolated within its entry.",
               "fundamental_frequency_hz")
        .Field("bin_frequency_hz", &Metrics::binFrequencyHz,
               "The frequency of the fundamental's highest entry.")
        .Field("fundamental_level", &Metrics::fundamentalLevel,
               "The lobe's power as the tone's level, in the analysis' unit.")
        .Field("thd_percent", &Metrics::thdPercent, "Harmonics 2..10 against the fundamental.")
        .Field("thd_db", &Metrics::thdDb)
        .Field("thdn_percent", &Metrics::thdnPercent, "THD+N, in percent.")
        .Field("thdn_db", &Metrics::thdnDb)
        .Field("sinad_db", &Metrics::sinadDb)
        .Field("snr_db", &Metrics::snrDb)
        .Field("enob", &Metrics::enob, "(SINAD - 1.76) / 6.02 bits.", "enob_bits")
        .Field("sfdr_db", &Metrics::sfdrDb)
        .Field("noise_level", &Metrics::noiseLevel,
               "The noise without the harmonics, in the unit (V/rtHz: its mean density).")
        .Field("harmonics_level", &Metrics::harmonicsLevel,
               "Harmonics 2..10 together, as one tone, in the unit.")
        .Field("method", &Metrics::method, "How the figures were measured.")
        .Field("blocks", &Metrics::blocks, "Blocks in the power average.")
        .Field("mixed", &Metrics::mixed,
               "A harmonic lies in the fundamental's lobe; THD leaves it out.")
        .Field("below_floor", &Metrics::belowFloor,
               "thd, thdn, sinad, snr, enob, sfdr -> True where the figure is only a bound.")
        .Field("floor", &Metrics::floor,
               "The floors: thd (%), sfdr and snr (dB), harmonic_v2 and noise_v2 (V^2).")
        .Field("harmonics", &Metrics::harmonics,
               "Harmonics 2..10: dicts of order, frequency_hz, relative_db, level, measured,\n"
               "mixed, below_floor.")
        .DeprecatedKey("thd_n_percent", "thdn_percent")
        .DeprecatedKey("thd_n_db", "thdn_db")
        .Finish();
    metrics.def("__repr__", [](const Metrics& x) {
        return "Metrics(valid=" + std::string(x.valid ? "True" : "False") +
               ", fundamental_hz=" + Repr(x.fundamentalHz) + ", thd_percent=" +
               Repr(x.thdPercent) + ", thdn_percent=" + Repr(x.thdnPercent) +
               ", sinad_db=" + Repr(x.sinadDb) + ", snr_db=" + Repr(x.snrDb) +
               ", enob=" + Repr(x.enob) + ", sfdr_db=" + Repr(x.sfdrDb) + ")";
    });

    py::class_<Analysis> analysis(m, "Analysis", "The results of pelkor.analyse().");
    // rate and n have other names in to_dict, sample_rate and samples; their order here is the
    // pickled tuple's.
    FieldTable<Analysis>(analysis)
        .Field("spectrum", &Analysis::spectrum,
               "Levels of entries 0..N/2 in the unit (ndarray of float64).")
        .Field("frequencies", &Analysis::frequencies,
               "Frequency of each entry in Hz, k x rate / N (ndarray of float64).")
        .Field("unit", &Analysis::unit)
        .Field("window", &Analysis::window)
        .Field("rate", &Analysis::rate, "Samples per second.", "sample_rate")
        .Field("n", &Analysis::n, "Samples per block.", "samples")
        .Field("blocks", &Analysis::blocks, "Blocks analysed.")
        .Field("fundamental_bin", &Analysis::fundamentalBin, "The fundamental's entry.")
        .Field("fundamental_hz", &Analysis::fundamentalHz,
               "The fundamental's frequency, interpolated between entries (a float); the\n"
               "entry's own frequency when the block holds no tone.",
               "fundamental_frequency_hz")
        .Field("bin_frequency_hz", &Analysis::binFrequencyHz,
               "The fundamental's entry in Hz, fundamental_bin x rate / N.")
        .Field("fundamental_level", &Analysis::fundamentalLevel, "In the unit.")
        .Field("fundamental_level_dbm", &Analysis::fundamentalLevelDbm,
               "On the nominal dBm scale, as the dialog shows it.")
        .Field("thd_peaks_percent", &Analysis::thdPercent,
               "The dialog's THD, from the fundamental and the five further peaks.")
        .Field("peaks", &Analysis::peaks, "The further peaks found (list of Peak).")
        .Field("metrics", &Analysis::metrics)
        .Field("over_range", &Analysis::overRange)
        .Field("coherent_gain", &Analysis::coherentGain, "The window's mean weight.")
        .Field("enbw_bins", &Analysis::enbwBins, "The window's noise bandwidth in bins.")
        .Field("rbw_hz", &Analysis::rbwHz, "Resolution bandwidth, ENBW x rate / N.")
        .Field("band", &Analysis::band,
               "None, or for band=(F1, F2) a dict of from_hz, to_hz and power: the RMS of\n"
               "the entries between, in the unit (V/rtHz: their mean density); power is NaN\n"
               "and error says why when the band holds no entry.")
        .Finish();
    // The same entry's level under the name the records give it.
    analysis.def_readonly("peak_level", &Analysis::fundamentalLevel,
                          "The fundamental's highest entry in the unit (metrics.fundamental_level "
                          "is the tone's own level).");
    analysis.def("__repr__", [](const Analysis& a) {
        return "Analysis(n=" + std::to_string(a.n) + ", rate=" + Repr(a.rate) + ", unit='" +
               a.unit + "', window='" + a.window + "', blocks=" + std::to_string(a.blocks) +
               ", fundamental_hz=" + Repr(a.fundamentalHz) +
               ", fundamental_level=" + Repr(a.fundamentalLevel) +
               ", thd_peaks_percent=" + Repr(a.thdPercent) + ")";
    });

    // Set before any function that raises through RaiseOutcome or RaiseClosed can run.
    Module() = m.ptr();
    m.attr("__version__") = kPelkorVersion;
    // numpy's API and the dtypes are looked up once, in function-local statics; the
    // first lookup imports numpy and may let go of the GIL while another thread waits
    // on the static holding it. Looked up here, at import, no thread can meet that.
    py::array_t<double> warmDoubles(0);
    py::array_t<int> warmInts(0);
    // Imported once at import time so that UtcNow and Later find it already loaded.
    py::module_::import("datetime");

    py::class_<Block> block(m, "Block",
                            "A block from the instrument: its samples and their analysis.");
    // rate and n have other names in to_dict: sample_rate and samples_per_block.
    FieldTable<Block>(block)
        .Field("samples", &Block::samples,
               "Volts at the converter input, as the chain decodes them (ndarray; 2-D for "
               "several cycles).")
        .Field("counts", &Block::counts, "The converter counts as they came (ndarray).")
        .Field("result", &Block::result, "The Analysis of the samples.")
        .Field("rate", &Block::rate, "Samples per second.", "sample_rate")
        .Field("n", &Block::n, "Samples per block.", "samples_per_block")
        .Field("channel", &Block::channel)
        .Field("bits", &Block::bits)
        .Field("index", &Block::index, "The block's place in its stream, from 0.")
        .Field("first_sample", &Block::firstSample, "The stream's sample this block starts with.")
        .Field("time_s", &Block::timeS,
               "Seconds from the stream's first sample to this block's: first_sample / rate\n"
               "(0 for measure()).")
        .Field("started", &Block::started,
               "Wall-clock time of the block's first sample, a datetime in UTC: the\n"
               "stream's start as the computer's clock saw it, plus time_s.")
        .Finish();
    block.def("__repr__", [](const Block& b) {
        return "Block(n=" + std::to_string(b.n) + ", rate=" + std::to_string(b.rate) +
               ", channel=" + std::to_string(b.channel) + ", bits=" + std::to_string(b.bits) +
               ", index=" + std::to_string(b.index) + ", time_s=" + Repr(b.timeS) + ")";
    });

    // Held by shared_ptr, matching the type Stream() returns; __iter__ returns the stream itself,
    // so it can be iterated only once.
    py::class_<PyStream, std::shared_ptr<PyStream>>(
        m, "Stream",
        "The gapless blocks of a stream, as an iterator. Leaving it (break, close(), with) stops "
        "the instrument and drains the line.\n\n"
        "The loop ends when the stream ran its seconds. Iterating a stream that was closed,\n"
        "or replaced by measure() or another stream() on its instrument, raises StreamClosed\n"
        "saying which; lost samples raise SamplesLost.")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &PyStream::Next)
        .def("close", &PyStream::Close, "Stops the stream; the instrument stays connected.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__",
             [](PyStream& s, const py::args&) {
                 // Returns None, so an exception from the with block still propagates after the
                 // stream is stopped.
                 s.Close();
                 return py::none();
             })
        .def("__repr__", [](const PyStream& s) {
            // A stream counts as ended when it is done, has no owner, or a later EndStreams moved
            // the instrument on.
            const char* state = s.done || !s.owner || s.owner->streams != s.generation
                                    ? "ended"
                                    : "running";
            return "<pelkor.Stream rate=" + std::to_string(s.settings.rate) +
                   " samples=" + std::to_string(s.settings.samples) +
                   " channel=" + std::to_string(s.settings.channel) +
                   " bits=" + std::to_string(s.settings.bits) + " " + state + ">";
        });

    // Held by shared_ptr so that each Stream's owner keeps the instrument alive after Python drops
    // it.
    py::class_<PyInstrument, std::shared_ptr<PyInstrument>>(
        m, "Instrument",
        "The instrument on a serial port, or the stand-in (demo=True), connected through the "
        "same route as pelkor and pelkor-measure.\n\n"
        "Instrument(port) opens \"COMn\" (through the COM database of profile, by default "
        "pelkor-measure's), \"COMn=PATH\" or a device path.\n\n"
        "Instrument(demo=True, signals=[...], fault=None) starts the stand-in in this process; "
        "signals as --signal spells them (\"1:sine:100:2\", \"1:count\"), fault as --fault "
        "(\"stall\", \"no-reply\", ...). paced=False lets it send as fast as the line allows.\n\n"
        "It connects at once and raises NoInstrument or HandshakeFailed when it cannot. Use it "
        "as a context manager, or call close().")
        .def(py::init(&OpenInstrument), py::arg("port") = py::none(),
             py::arg("profile") = py::none(), py::kw_only(), py::arg("demo") = false,
             py::arg("signals") = py::none(), py::arg("fault") = py::none(),
             py::arg("paced") = true)
        .def("measure", &Measure, py::arg("rate") = 1800, py::arg("samples") = 128,
             py::arg("channel") = 1, py::arg("bits") = 8, py::arg("window") = "blackman-harris",
             py::arg("unit") = "dBV", py::arg("gain") = 1.0, py::arg("average") = py::none(),
             py::arg("blocks") = 1, py::kw_only(), py::arg("offset") = 0.0,
             py::arg("band") = py::none(),
             "Takes a block as the dialog's Single Convert does and analyses it.\n\n"
             "- rate: one of 100, 200, 300, 500, 1000, 1500, 1800, 2000, 2500, 3000, 4000,\n"
             "  5000, 6000.\n"
             "- samples: 128 to 8192, a power of two. channel: 0 to 6. bits: 8 or 10.\n"
             "- window, unit, gain, offset, band: as analyse().\n"
             "- blocks: cycles to take; more than one needs average (\"on\", \"10\" or K, as\n"
             "  analyse()), and samples is then 2-D.\n\n"
             "Returns a Block. Raises AcquisitionTimeout, DeviceLost or KeepsSending; Ctrl-C\n"
             "raises KeyboardInterrupt with the instrument stopped and drained. A stream of\n"
             "the same instrument ends: iterating it raises StreamClosed.")
        .def("stream", &Stream, py::arg("seconds") = py::none(), py::arg("rate") = 1800,
             py::arg("samples") = 128, py::arg("channel") = 1, py::arg("bits") = 8,
             py::arg("overlap") = 0, py::arg("window") = "blackman-harris", py::arg("unit") = "dBV",
             py::arg("gain") = 1.0, py::kw_only(), py::arg("offset") = 0.0,
             py::arg("band") = py::none(),
             "Streams: the instrument sends without a break, cut into blocks of samples every\n"
             "samples x (1 - overlap/100), overlap 0, 50 or 75 percent. Returns a Stream of\n"
             "Blocks that ends after seconds (None: until stopped). Breaking out of the loop\n"
             "stops the instrument cleanly.\n"
             "window, unit, gain, offset, band: as analyse(); each block is analysed alone.\n"
             "A stream that was running on the instrument ends: iterating it raises\n"
             "StreamClosed. Lost samples raise SamplesLost.")
        .def_property_readonly(
            "path", [](PyInstrument& self) { return self.instrument->Path(); },
            "The device the connection opened.")
        .def_property_readonly("connected",
                               [](PyInstrument& self) { return self.instrument->IsOpen(); })
        .def("close", &CloseInstrument, "Releases the port and stops the stand-in.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__",
             [](PyInstrument& self, const py::args&) {
                 // Same as close(): the streams end and the port is released; returning None lets
                 // exceptions propagate.
                 CloseInstrument(self);
                 return py::none();
             })
        .def("__repr__", [](PyInstrument& self) {
            const bool demo = self.instrument->Host() != nullptr;
            return "<pelkor.Instrument " + std::string(demo ? "demo " : "") +
                   py::repr(py::str(self.instrument->Path())).cast<std::string>() +
                   (self.instrument->IsOpen() ? " connected" : " closed") + ">";
        });

    m.def("analyse", &Analyse, py::arg("samples"), py::arg("rate") = py::none(),
          py::arg("window") = "blackman-harris", py::arg("unit") = "dBV", py::arg("gain") = 1.0,
          py::arg("average") = py::none(), py::kw_only(), py::arg("fs") = py::none(),
          py::arg("offset") = 0.0, py::arg("band") = py::none(),
          "Analyses blocks of volts at the converter input (-5..+5 V) as the dialog does.\n\n"
          "- samples: one block (1-D) or blocks in rows (2-D) of N samples, N a power of\n"
          "  two from 128 to 8192. Floats: integer arrays (converter counts) raise\n"
          "  TypeError; counts_to_volts(counts, bits) gives their volts.\n"
          "- rate: samples per second, a whole number; fs= is the same (scipy's name).\n"
          "- window: 'blackman-harris', 'hann', 'hamming', 'flattop' or 'rect' ('on',\n"
          "  'off'), or scipy's 'blackmanharris', 'hanning', 'boxcar'.\n"
          "- unit: 'dBV' (the default), 'dBu', 'dBFS', 'Vrms', 'V/rtHz', or 'dBm': the\n"
          "  original's nominal scale, which moves with the window and is referred to no\n"
          "  impedance (the dialog's spectrum, bit for bit). The other units take the\n"
          "  streams' transform, within 1e-9 dB of the dialog's and a quarter of its work.\n"
          "- gain, offset: volts at the probe = gain x volts at the input + offset; dBV,\n"
          "  dBu, Vrms and V/rtHz use them.\n"
          "- average: None or 'off' for one block; 'on': the mean of every row; '10': the\n"
          "  dialog's \"10\", a ring of the last 20 rows; K (an int): the mean of the last\n"
          "  K rows. dBm averages in dB as the dialog, the other units in power.\n"
          "- band: (F1, F2) in Hz: the RMS between them as Analysis.band.\n\n"
          "Returns an Analysis; for rows (2-D) without averaging, a list of one Analysis a\n"
          "row, analysed by a chain per thread on every core, each exactly as the row alone.\n\n"
          "Bad arguments raise ValueError. The GIL is released while it runs; Ctrl-C stops it\n"
          "between blocks.");

    m.def("list_ports", &PortList, py::arg("profile") = py::none(),
          "The COM numbers in use and the serial devices present, as pelkor-measure "
          "--list-ports lists them.\n\n"
          "- profile: the INI file that keeps the COM database (default: pelkor-measure's,\n"
          "  $XDG_CONFIG_HOME/pelkor/pelkor.INI), a str or path. Devices seen for the first\n"
          "  time are numbered and saved there. Problems with it are given as\n"
          "  RuntimeWarning.\n\n"
          "Returns a list of dicts, one a port, with the keys of --list-ports --json in\n"
          "Python's snake_case (byId is by_id, usbId is usb_id, the others as they are):\n"
          "com (None for a device without a number), path (what COMn opens), present\n"
          "(plugged in), saved (True when the number is an entry of the profile's COM\n"
          "database; False for a number the system gives, COMn at /dev/ttyS<n-1>, for a\n"
          "number given for now that the profile could not keep, and for a device without\n"
          "a number), and for a present device: device, by_id,\n"
          "description, driver, usb_id, manufacturer, product, serial.");

    py::class_<Recording> recording(
        m, "Recording",
        "A recording opened by read_recording(): its settings at once, its samples when\n"
        "asked for. Slices (recording[a:b]) and blocks() read only the samples they give,\n"
        "so a recording of any length is read in bounded memory; samples and read() give\n"
        "the whole at once, up to 67108864 samples (512 MiB).");
    recording
        .def_property_readonly("samples", &WholeRecording,
                               "Volts at the converter input (ndarray): rows of N, one a block, "
                               "for saved\nblocks; 1-D otherwise. Read whole on first use "
                               "(see read()) and kept.")
        .def_readonly("rate", &Recording::rate,
                      "Samples per second, or None for a text of volts, which does not say.")
        .def_readonly("format", &Recording::format,
                      "'blocks', 'stream', 'text', or the sound format ('WAV', 'FLAC', 'AIFF').")
        .def_readonly("complete", &Recording::complete,
                      "False for a recording flagged incomplete or cut short.")
        .def_readonly("settings", &Recording::settings,
                      "channel, bits, samples (N), start, gain, unit, offset (volts at the "
                      "probe),\nwindow (the levels' window) and name (the channel's); None where "
                      "the file does not\nsay.")
        .def_readonly("frames", &Recording::frames,
                      "Samples in the recording (all rows together for saved blocks), counted "
                      "to the\nfile's end where its header does not say its length or says "
                      "wrong.")
        .def_readonly("note", &Recording::note,
                      "What the reader found amiss and read past (a header that disagrees with "
                      "the\nfile's length); '' when nothing.")
        .def("read", [](const Recording& r) { return ReadRange(r, 0, r.frames); },
             "Every sample as one 1-D ndarray of volts (a new read each call). A recording\n"
             "longer than 67108864 samples raises ValueError: take slices or blocks().")
        .def("blocks", &Blocks, py::arg("size") = py::none(), py::arg("hop") = py::none(),
             py::arg("partial") = false,
             "An iterator of 1-D ndarrays of size samples (default: the recording's N), one\n"
             "starting every hop samples (default: size). Only one block is in memory at a\n"
             "time. The samples left at the end, fewer than size, come as a last shorter\n"
             "block when partial is True.")
        .def("close", &CloseRecording,
             "Lets the file go; samples read whole before stay, any other read raises\n"
             "ValueError. A with block closes the recording at its end.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](Recording& r, py::args) { CloseRecording(r); })
        .def("__len__", [](const Recording& r) { return r.frames; })
        .def("__getitem__", &RecordingItem)
        .def("to_dict",
             [](Recording& r) {
                 // Reads and keeps the whole recording, so to_dict raises ValueError for one too
                 // long to read at once.
                 py::dict d;
                 d["samples"] = JsonSafe(WholeRecording(r));
                 d["sample_rate"] = r.rate;
                 d["format"] = r.format;
                 d["complete"] = r.complete;
                 d["settings"] = JsonSafe(r.settings);
                 return d;
             },
             "The fields as plain Python values that json.dumps takes (the samples read whole).")
        .def(py::pickle(
            [](Recording& r) {
                // The state holds the samples, not the file, so a pickled recording loads without
                // its path; reading it whole may raise for a long recording.
                return py::make_tuple(WholeRecording(r), r.rate, r.format, r.complete,
                                      r.settings);
            },
            [](const py::tuple& state) {
                // Exactly five slots, in the order the pickling function above writes them.
                if (state.size() != 5)
                    throw py::value_error("a pickled state of " + std::to_string(state.size()) +
                                          " fields: expected 5");
                Recording r;
                r.whole = state[0];
                r.rate = state[1];
                r.format = state[2].cast<std::string>();
                r.complete = state[3].cast<bool>();
                r.settings = state[4].cast<py::dict>();
                // frames and rowLength come from the array, so len(), shape and the row layout
                // match the original's whole samples.
                const py::array_t<double> all = py::array_t<double>::ensure(r.whole);
                r.frames = static_cast<long long>(all.size());
                if (all.ndim() == 2) r.rowLength = static_cast<long long>(all.shape(1));
                return r;
            }));
    recording.def("__repr__", [](const Recording& r) {
        return "Recording(format='" + r.format + "', shape=" +
               std::string(py::str(RecordingShape(r))) +
               ", rate=" + std::string(py::repr(r.rate)) +
               ", complete=" + (r.complete ? "True" : "False") + ")";
    });
    // The iterator type that blocks() returns; the leading underscore keeps it out of the public
    // names.
    py::class_<RecordingBlocks>(m, "_RecordingBlocks")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &NextBlock);

    m.def("read_recording", &ReadRecordingArg, py::arg("path"),
          "Opens a recording as pelkor-measure --input reads it: saved blocks, a recorded\n"
          "stream, a text of volts, or a mono WAV, FLAC or AIFF file, of any length. path: a\n"
          "str or path.\n"
          "A list of paths reads the segments of one run (raw, WAV or FLAC) as one recording,\n"
          "in the order of their first samples, read in pieces as one file is: settings then\n"
          "also gives 'segments', 'paths' in that order, and 'gaps', the index in samples of\n"
          "the first sample after each gap.\n\n"
          "Returns a Recording: its settings at once (rate, format, complete, settings,\n"
          "frames), its samples in volts when asked for: recording[a:b] and\n"
          "recording.blocks(size) read only what they give, samples and read() the whole\n"
          "(at most 67108864 samples, 512 MiB). A recorded stream or a sound file (each\n"
          "file of a set) stays open until close() or the end of a with block. A file it\n"
          "cannot read raises ValueError naming the path and the reason.");

    m.def("counts_to_volts", &CountsToVolts, py::arg("counts"), py::arg("bits"),
          "Converter counts as the instrument's chain decodes them: volts at the converter\n"
          "input (-5..+5 V) = (counts x 5 / full - 2.5) x 2, full = 255 at 8 bits and 1023\n"
          "at 10. counts: a number or an array; returns the same shape (a float for a number).\n"
          "bits: 8 or 10.");
    m.def("volts_to_counts", &VoltsToCounts, py::arg("volts"), py::arg("bits"),
          "The inverse of counts_to_volts: round((volts / 2 + 2.5) x full / 5), held at the\n"
          "rails 0 and full (255 at 8 bits, 1023 at 10). Returns int32 counts of the same\n"
          "shape (an int for a number). NaN raises ValueError.");

    m.def("to_dataframe", &ToDataFrame, py::arg("results"),
          "A pandas DataFrame of the figures, a row for each result: Analysis, Block (its\n"
          "result, with its index, time_s and started) or a dict from to_dict(). Columns\n"
          "are to_dict()'s names, nested ones joined by '.' (metrics.snr_db); the spectrum,\n"
          "frequencies, samples and peaks stay out. Needs pandas (an optional dependency):\n"
          "ImportError without it.");
}
