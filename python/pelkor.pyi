"""Pelkor from Python: the instrument, the analysis chain and the serial ports of Pelkor."""

import datetime
import os
from types import TracebackType
from typing import Any, Iterable, Iterator, Literal, Optional, Sequence, Type, Union, overload

import numpy as np
import numpy.typing as npt

__version__: str

WindowName = Literal["blackman-harris", "hann", "hamming", "flattop", "rect", "on", "off",
                     "blackmanharris", "hanning", "boxcar"]
UnitName = Literal["dBm", "dBV", "dBu", "dBFS", "Vrms", "V/rtHz"]
Averaging = Union[None, Literal["off", "on", "10"], int]
PathLike = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
Band = Optional[tuple[float, float]]

class Error(Exception):
    """Base of every error the instrument reports."""

class NoInstrument(Error):
    """The port did not open: no such device, busy, no access, not COM1..16."""

class HandshakeFailed(Error):
    """The port opened but the instrument did not answer the handshake."""

class AcquisitionTimeout(Error):
    """No byte came for the block in time."""

class DeviceLost(Error):
    """The device went away during the measurement."""

class KeepsSending(Error):
    """The line never went quiet: the instrument keeps sending."""

class SamplesLost(Error):
    """A stream delivered far fewer samples than its rate gives."""

    first_lost_sample: int

class StreamClosed(Error):
    """A stream was iterated after it was closed or replaced."""

class Peak:
    """One of the further peaks the search found."""

    @property
    def bin(self) -> int: ...
    @property
    def frequency_hz(self) -> float: ...
    @property
    def level(self) -> float: ...
    @property
    def level_dbm(self) -> float: ...
    def to_dict(self) -> dict[str, Any]: ...

class OverRange:
    """Samples at or beyond the converter's rails (-5 V and +5 V)."""

    @property
    def samples(self) -> int: ...
    @property
    def low(self) -> int: ...
    @property
    def high(self) -> int: ...
    @property
    def total(self) -> int: ...
    def __bool__(self) -> bool: ...
    def to_dict(self) -> dict[str, Any]: ...

class Metrics:
    """Distortion and noise figures of the blocks, from a lobe-excluding analysis of their own."""

    @property
    def valid(self) -> bool: ...
    @property
    def fundamental_hz(self) -> float: ...
    @property
    def bin_frequency_hz(self) -> float: ...
    @property
    def fundamental_level(self) -> float: ...
    @property
    def thd_percent(self) -> float: ...
    @property
    def thd_db(self) -> float: ...
    @property
    def thdn_percent(self) -> float: ...
    @property
    def thdn_db(self) -> float: ...
    @property
    def sinad_db(self) -> float: ...
    @property
    def snr_db(self) -> float: ...
    @property
    def enob(self) -> float: ...
    @property
    def sfdr_db(self) -> float: ...
    @property
    def noise_level(self) -> float: ...
    @property
    def harmonics_level(self) -> float: ...
    @property
    def method(self) -> str: ...
    @property
    def blocks(self) -> int: ...
    @property
    def mixed(self) -> bool: ...
    @property
    def below_floor(self) -> dict[str, bool]: ...
    @property
    def floor(self) -> dict[str, float]: ...
    @property
    def harmonics(self) -> list[dict[str, object]]: ...
    def to_dict(self) -> dict[str, Any]:
        """The fields under the JSON record's names (fundamental_frequency_hz, thdn_percent,
        thdn_db, enob_bits, ...); thd_n_percent and thd_n_db, deprecated, repeat thdn_percent
        and thdn_db for one release."""

class Analysis:
    """The results of analyse()."""

    @property
    def spectrum(self) -> npt.NDArray[np.float64]: ...
    @property
    def frequencies(self) -> npt.NDArray[np.float64]: ...
    @property
    def unit(self) -> str: ...
    @property
    def window(self) -> str: ...
    @property
    def rate(self) -> float: ...
    @property
    def n(self) -> int: ...
    @property
    def blocks(self) -> int: ...
    @property
    def fundamental_bin(self) -> int: ...
    @property
    def fundamental_hz(self) -> float: ...
    @property
    def bin_frequency_hz(self) -> float: ...
    @property
    def fundamental_level(self) -> float: ...
    @property
    def fundamental_level_dbm(self) -> float: ...
    @property
    def thd_peaks_percent(self) -> float: ...
    @property
    def peak_level(self) -> float: ...
    @property
    def peaks(self) -> list[Peak]: ...
    @property
    def metrics(self) -> Metrics: ...
    @property
    def over_range(self) -> OverRange: ...
    @property
    def coherent_gain(self) -> float: ...
    @property
    def enbw_bins(self) -> float: ...
    @property
    def rbw_hz(self) -> float: ...
    @property
    def band(self) -> Optional[dict[str, Any]]: ...
    def to_dict(self) -> dict[str, Any]: ...

class Block:
    """A block from the instrument: its samples and their analysis."""

    @property
    def samples(self) -> npt.NDArray[np.float64]: ...
    @property
    def counts(self) -> npt.NDArray[np.int32]: ...
    @property
    def result(self) -> Analysis: ...
    @property
    def rate(self) -> int: ...
    @property
    def n(self) -> int: ...
    @property
    def channel(self) -> int: ...
    @property
    def bits(self) -> int: ...
    @property
    def index(self) -> int: ...
    @property
    def first_sample(self) -> int: ...
    @property
    def time_s(self) -> float: ...
    @property
    def started(self) -> datetime.datetime: ...
    def to_dict(self) -> dict[str, Any]: ...

class Stream(Iterator[Block]):
    """The gapless blocks of a stream; leaving it stops the instrument and drains the line."""

    def __iter__(self) -> "Stream": ...
    def __next__(self) -> Block: ...
    def close(self) -> None: ...
    def __enter__(self) -> "Stream": ...
    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        tb: Optional[TracebackType],
    ) -> None: ...

class Instrument:
    """The instrument on a serial port, or the stand-in (demo=True)."""

    def __init__(
        self,
        port: Optional[PathLike] = None,
        profile: Optional[PathLike] = None,
        *,
        demo: bool = False,
        signals: Optional[Union[str, Sequence[str]]] = None,
        fault: Optional[str] = None,
        paced: bool = True,
    ) -> None: ...
    def measure(
        self,
        rate: int = 1800,
        samples: int = 128,
        channel: int = 1,
        bits: int = 8,
        window: WindowName = "blackman-harris",
        unit: UnitName = "dBV",
        gain: float = 1.0,
        average: Averaging = None,
        blocks: int = 1,
        *,
        offset: float = 0.0,
        band: Band = None,
    ) -> Block: ...
    def stream(
        self,
        seconds: Optional[float] = None,
        rate: int = 1800,
        samples: int = 128,
        channel: int = 1,
        bits: int = 8,
        overlap: int = 0,
        window: WindowName = "blackman-harris",
        unit: UnitName = "dBV",
        gain: float = 1.0,
        *,
        offset: float = 0.0,
        band: Band = None,
    ) -> Stream: ...
    @property
    def path(self) -> str: ...
    @property
    def connected(self) -> bool: ...
    def close(self) -> None: ...
    def __enter__(self) -> "Instrument": ...
    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        tb: Optional[TracebackType],
    ) -> None: ...

def analyse(
    samples: npt.ArrayLike,
    rate: Optional[float] = None,
    window: WindowName = "blackman-harris",
    unit: UnitName = "dBV",
    gain: float = 1.0,
    average: Averaging = None,
    *,
    fs: Optional[float] = None,
    offset: float = 0.0,
    band: Band = None,
) -> Any:
    """Analyses blocks of volts at the converter input (-5..+5 V) as the dialog does.

    Returns an Analysis; for rows (2-D) without averaging, a list of one Analysis a row.
    """

class Recording:
    """A recording opened by read_recording(): settings at once, samples when asked for."""

    @property
    def samples(self) -> npt.NDArray[np.float64]:
        """Volts at the converter input, read whole on first use (at most 67108864 samples)."""
    @property
    def rate(self) -> Optional[int]:
        """Samples per second, or None for a text of volts, which does not say."""
    @property
    def format(self) -> str:
        """'blocks', 'stream', 'text', or the sound format ('WAV', 'FLAC', 'AIFF')."""
    @property
    def complete(self) -> bool:
        """False for a recording flagged incomplete or cut short."""
    @property
    def settings(self) -> dict[str, Any]:
        """channel, bits, samples (N), start, gain, unit, offset, window, name; None where unsaid."""
    @property
    def frames(self) -> int:
        """Samples in the recording, counted to the file's end where its header does not say."""
    @property
    def note(self) -> str:
        """What the reader found amiss and read past; '' when nothing."""
    def read(self) -> npt.NDArray[np.float64]:
        """Every sample as one 1-D array (at most 67108864 samples)."""
    def blocks(self, size: Optional[int] = None, hop: Optional[int] = None,
               partial: bool = False) -> Iterator[npt.NDArray[np.float64]]:
        """Blocks of size samples (default N), one every hop samples (default size)."""
    def close(self) -> None:
        """Lets the file go."""
    def __enter__(self) -> "Recording": ...
    def __exit__(self, *args: Any) -> None: ...
    def __len__(self) -> int: ...
    @overload
    def __getitem__(self, key: int) -> float: ...
    @overload
    def __getitem__(self, key: slice) -> npt.NDArray[np.float64]: ...
    def to_dict(self) -> dict[str, Any]: ...

def read_recording(path: Union[PathLike, Sequence[PathLike]]) -> Recording:
    """Reads a recording as pelkor-measure --input does; ValueError when it cannot.
    A list of paths reads the segments of one run as one recording, in pieces
    as one file is read."""

def list_ports(profile: Optional[PathLike] = None) -> list[dict[str, Any]]:
    """The COM numbers in use and the serial devices present, as --list-ports lists them.

    The keys are --list-ports --json's in snake_case (byId is by_id, usbId is usb_id);
    saved is True for a number kept in the profile's COM database, False for one the
    system gives (COMn at /dev/ttyS<n-1>), for a number given for now that the profile
    could not keep, and for a device without a number.
    """

Numbers = Union[npt.NDArray[Any], Sequence[float], Sequence[Sequence[float]]]

@overload
def counts_to_volts(counts: float, bits: int) -> float: ...
@overload
def counts_to_volts(counts: Numbers, bits: int) -> npt.NDArray[np.float64]: ...
@overload
def volts_to_counts(volts: float, bits: int) -> int: ...
@overload
def volts_to_counts(volts: Numbers, bits: int) -> npt.NDArray[np.int32]: ...
def to_dataframe(results: Iterable[Union[Analysis, Block, dict[str, Any]]]) -> Any:
    """A pandas DataFrame of the figures, a row for each result (needs pandas)."""
