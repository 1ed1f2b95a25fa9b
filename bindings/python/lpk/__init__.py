"""Racing-game replays (.rpl) kept in compact archives (.lpk), over the
shared library liblpk through ctypes.

    import lpk
    with lpk.open("season.lpk") as archive:
        for entry in archive:
            print(entry.long_name, entry.raw_size, entry.packed_size, entry.mtime)
        replay = archive.read("race1.rpl")
    lpk.pack("season.lpk", ["race2.rpl", ("race3.rpl", replay_bytes)], extend=True)

An archive may keep, beside each entry's 8.3 stored name, its long name
(a relative path with "/"), the replay file's time and mode, and
checksums that every read checks (Archive.block tells whether it does);
pack(..., extend=True) creates such an archive, upgrade() gives one to a
classic archive.

Every failure of the library raises lpk.Error, with the library's code,
the step it failed in and the file concerned. Stored names are the
archive's bytes; they are given as str decoded from UTF-8, bytes that are
not UTF-8 kept as surrogates (as os.fsdecode keeps them), and may be given
back in that form.
"""

import ctypes
import datetime
import enum
import os
import threading

from . import _native

_buffers = threading.local()


def _long_name_buffer():
    """The buffer a long name is copied into, one a thread (the library
    runs without the interpreter's lock), so that the reader keeps none."""
    if not hasattr(_buffers, "long_name"):
        _buffers.long_name = ctypes.create_string_buffer(_native.LPK_LONG_NAME_MAX + 1)
    return _buffers.long_name

__all__ = ["Archive", "Entry", "Error", "ErrorCode", "open", "pack", "pack_bytes",
           "stored_name", "upgrade", "version"]


class ErrorCode(enum.IntEnum):
    """The LPK_ERROR_* codes of lpk.h."""
    OK = 0
    READ = 1
    WRITE = 2
    CORRUPT = 3
    SIZE_MISMATCH = 4
    REFUSED = 5
    NO_MEMORY = 6
    MISSING = 7
    OPEN = 8
    NO_HEADER = 9
    VERSION = 10
    DAMAGED = 11
    TOO_LARGE = 12
    REPLAY_TOO_LARGE = 13
    TEMP = 14
    RECORD = 15
    REPLACE = 16
    NAME_TAKEN = 17
    REMOVE = 18
    STORED_TWICE = 19
    CUT_NAME = 20
    NOT_FOUND = 21
    NAME_FORM = 22
    UNSAFE_NAME = 23
    SOURCE_DELETE = 24
    ARGUMENT = 25
    STOPPED = 26
    CHECKSUM = 27


def _name_text(raw):
    return (raw or b"").decode("utf-8", "surrogateescape")


def _name_bytes(name):
    if isinstance(name, bytes):
        return name
    return name.encode("utf-8", "surrogateescape")


def _code(value):
    try:
        return ErrorCode(value)
    except ValueError:
        return value


class Error(Exception):
    """A failure of the library: code (an ErrorCode), operation ("open",
    "pack", ...), path (the file concerned), subject (the replay or entry),
    name (the stored name or pattern), other_path, condition, os_error,
    index (None when none), version and stage as lpk.h's lpk_error says,
    and message, the library's sentence, which str() gives."""

    def __init__(self, message, code, operation="none", path="", subject="", name="",
                 other_path="", condition="", os_error=0, index=None, version=0, stage=0):
        super().__init__(message)
        self.message = message
        self.code = _code(code)
        self.operation = operation
        self.path = path
        self.subject = subject
        self.name = name
        self.other_path = other_path
        self.condition = condition
        self.os_error = os_error
        self.index = index
        self.version = version
        self.stage = stage

    @classmethod
    def _from_c(cls, error, message):
        return cls(
            message,
            error.code,
            operation=_native.OPERATIONS.get(error.operation, str(error.operation)),
            path=os.fsdecode(error.path or b""),
            subject=os.fsdecode(error.subject or b""),
            name=_name_text(error.name),
            other_path=os.fsdecode(error.other_path or b""),
            condition=(error.condition or b"").decode("utf-8", "replace"),
            os_error=error.os_error,
            index=None if error.index < 0 else error.index,
            version=error.version,
            stage=error.stage,
        )


def _text_of(error):
    library = _native.lib()
    raw = _native.written_text(lambda out, size: library.lpk_error_text(ctypes.byref(error), out,
                                                                        size))
    return raw.decode("utf-8", "replace")


def _last_failure():
    """The calling thread's last failure, for calls made without a handle."""
    error = _native.new_error()
    _native.lib().lpk_last_error(ctypes.byref(error))
    return Error._from_c(error, _text_of(error))


def _handle_failure(handle, read_error, read_message):
    error = _native.new_error()
    read_error(handle, ctypes.byref(error))
    message = (read_message(handle) or b"").decode("utf-8", "replace") or _text_of(error)
    return Error._from_c(error, message)


def _reader_failure(handle):
    library = _native.lib()
    return _handle_failure(handle, library.lpk_reader_error, library.lpk_reader_message)


def _update_failure(handle):
    library = _native.lib()
    return _handle_failure(handle, library.lpk_update_error, library.lpk_update_message)


class Entry:
    """An entry as its record stands in the archive: index (its place),
    name (the stored 8.3 name), raw_size (the replay's), packed_size,
    data_offset and date (the local time of packing, a naive datetime;
    None when the record's date is no date); and what the archive's block
    keeps of it: long_name (the stored name when there is none), mtime
    (the replay file's modification time, an aware datetime in UTC, None
    without a block) with mtime_ns (nanoseconds since 1970, None without
    a block), mode (its permission bits, None without a block or where
    the system that packed it keeps none),
    has_checksums, raw_hash and entry_hash (None without checksums)."""

    __slots__ = ("index", "name", "raw_size", "packed_size", "data_offset", "date",
                 "long_name", "mtime_ns", "mode", "has_checksums", "raw_hash", "entry_hash")

    def __init__(self, index, name, raw_size, packed_size, data_offset, date, long_name=None,
                 mtime_ns=None, mode=None, has_checksums=False, raw_hash=None, entry_hash=None):
        self.index = index
        self.name = name
        self.raw_size = raw_size
        self.packed_size = packed_size
        self.data_offset = data_offset
        self.date = date
        self.long_name = name if long_name is None else long_name
        self.mtime_ns = mtime_ns
        self.mode = mode
        self.has_checksums = has_checksums
        self.raw_hash = raw_hash
        self.entry_hash = entry_hash

    @property
    def mtime(self):
        if self.mtime_ns is None:
            return None
        seconds, nanoseconds = divmod(self.mtime_ns, 1_000_000_000)
        epoch = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
        return epoch + datetime.timedelta(seconds=seconds, microseconds=nanoseconds // 1000)

    @classmethod
    def _from_c(cls, index, info):
        try:
            date = datetime.datetime(info.year, info.month, info.day, info.hour, info.minute)
        except ValueError:
            date = None
        extras = bool(info.has_extras)
        checked = bool(info.has_checksums)
        return cls(index, _name_text(info.name), info.raw_size, info.packed_size,
                   info.data_offset, date,
                   long_name=_name_text(info.long_name) if info.long_name else None,
                   mtime_ns=info.mtime * 1_000_000_000 + info.mtime_nsec if extras else None,
                   mode=info.mode if extras and info.mode else None,
                   has_checksums=checked,
                   raw_hash=info.raw_hash if checked else None,
                   entry_hash=info.entry_hash if checked else None)

    def __eq__(self, other):
        if not isinstance(other, Entry):
            return NotImplemented
        return all(getattr(self, field) == getattr(other, field) for field in self.__slots__)

    def __repr__(self):
        return (f"Entry(index={self.index}, name={self.name!r}, long_name={self.long_name!r}, "
                f"raw_size={self.raw_size}, packed_size={self.packed_size}, "
                f"data_offset={self.data_offset}, date={self.date!r}, "
                f"mtime_ns={self.mtime_ns!r}, mode={self.mode!r}, "
                f"has_checksums={self.has_checksums})")


class Archive:
    """An open archive, read through one open file (or the bytes it was
    opened from). Closes its handle on close(), at the end of a with
    block, or when collected. An entry is named by its index (negative
    from the end) or by a name, matched as its stored name without regard
    to letter case."""

    def __init__(self, handle, keep=None):
        self._handle = handle
        self._keep = keep  # the bytes a memory reader reads, alive as long as it is

    def close(self):
        if self._handle:
            _native.lib().lpk_reader_free(self._handle)
            self._handle = None
            self._keep = None

    @property
    def closed(self):
        return not self._handle

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __del__(self):
        self.close()

    def _open_handle(self):
        if not self._handle:
            raise ValueError("the archive is closed")
        return self._handle

    def _check(self, code):
        if code != _native.LPK_OK:
            raise _reader_failure(self._handle)

    @property
    def version(self):
        """The version in the archive's header (100 for 1.00)."""
        return _native.lib().lpk_reader_version(self._open_handle())

    @property
    def block(self):
        """What the archive keeps beside its entries: "none" (a classic
        archive), "current" (long names, times, modes and checksums of
        every entry) or "stale" (a block that no longer describes the
        entries, trusted for nothing)."""
        return _native.BLOCKS[_native.lib().lpk_reader_block(self._open_handle())]

    def __len__(self):
        return _native.lib().lpk_reader_count(self._open_handle())

    def index(self, key):
        """The index of the entry an int or a name names (its long name, or
        its stored name); Error with code NOT_FOUND for a name no entry
        has."""
        return self._indexes([key])[0]

    def _indexes(self, keys):
        """The indexes of many keys, the entries read once for all the long
        names among them."""
        handle = self._open_handle()
        names = {key for key in keys if not isinstance(key, int)}
        by_long_name = {}
        if names and self.block == "current":
            for entry in self:
                if entry.long_name in names:
                    by_long_name.setdefault(entry.long_name, entry.index)
        return [self._index_of(handle, key, by_long_name) for key in keys]

    def _index_of(self, handle, key, by_long_name):
        if isinstance(key, int):
            return key + len(self) if key < 0 else key
        if key in by_long_name:
            return by_long_name[key]
        found = ctypes.c_size_t()
        self._check(_native.lib().lpk_reader_find(handle, _name_bytes(key), ctypes.byref(found)))
        return found.value

    def entry(self, key):
        """The Entry an index or a name names."""
        index = self.index(key)
        info = _native.lpk_entry_info()
        info.size = ctypes.sizeof(info)
        name = _long_name_buffer()
        self._check(_native.lib().lpk_reader_entry_copy(self._handle, index, ctypes.byref(info),
                                                        name, len(name)))
        return Entry._from_c(index, info)

    def __getitem__(self, key):
        if isinstance(key, int) and not -len(self) <= key < len(self):
            raise IndexError("entry index out of range")
        return self.entry(key)

    def __iter__(self):
        for index in range(len(self)):
            yield self.entry(index)

    @property
    def entries(self):
        return list(self)

    def read(self, key):
        """The entry's replay, decoded, as bytes."""
        index = self.index(key)
        library = _native.lib()
        data = ctypes.c_void_p()
        size = ctypes.c_size_t()
        self._check(library.lpk_reader_extract_memory(self._handle, index, ctypes.byref(data),
                                                      ctypes.byref(size)))
        try:
            return ctypes.string_at(data, size.value) if size.value else b""
        finally:
            library.lpk_free(data)

    def read_packed(self, key):
        """The entry's packed data, as stored."""
        index = self.index(key)
        chunks = []

        def write(_context, data, size):
            chunks.append(ctypes.string_at(data, size))
            return 0

        sink = _native.lpk_sink(None, _native.WRITE_FN(write))
        self._check(_native.lib().lpk_reader_read_packed(self._handle, index,
                                                         ctypes.byref(sink)))
        return b"".join(chunks)

    def test(self, key=None):
        """Decodes the entry (every entry when key is None) and keeps
        nothing; raises Error for the first that does not come back whole
        or fails a checksum (code CHECKSUM)."""
        indexes = range(len(self)) if key is None else [self.index(key)]
        for index in indexes:
            self._check(_native.lib().lpk_reader_test(self._handle, index))

    def check_packed(self, key):
        """Checks the entry's record and packed bytes against its checksum
        without decoding; raises Error (code CHECKSUM) when they differ.
        An entry without checksums passes: see Entry.has_checksums."""
        index = self.index(key)
        self._check(_native.lib().lpk_reader_check_packed(self._handle, index))

    def extract(self, key, path):
        """Decodes the entry into the file at path, replacing whatever is
        there only once the replay is whole on the disk."""
        index = self.index(key)
        self._check(_native.lib().lpk_reader_extract_file(self._handle, index, os.fsencode(path),
                                                          None, None))

    def extract_all(self, folder, entries=None, overwrite=False, threads=0, long_names=False,
                    sync=False):
        """Extracts the entries (indexes or names; every entry when None)
        into the folder, which must exist. A file already at a name is
        kept unless overwrite is true. With long_names an entry the
        archive keeps a long name for is placed under it (its folders made
        below folder, never outside it) with its file's time and mode;
        sync puts every replay on the disk before the call returns.
        Returns the paths placed."""
        handle = self._open_handle()
        indexes = self._indexes(list(entries)) if entries is not None else None
        placed = []

        def on_placed(_context, _entry, target):
            placed.append(os.fsdecode(target))

        options = _native.lpk_extract_options()
        options.size = ctypes.sizeof(options)
        options.folder = os.fsencode(folder)
        if indexes is not None:
            options.entries = (ctypes.c_size_t * max(len(indexes), 1))(*indexes)
            options.entry_count = len(indexes)
        options.overwrite = _native.LPK_OVERWRITE_ALWAYS if overwrite else _native.LPK_OVERWRITE_NEVER
        options.threads = threads
        if long_names:
            options.flags |= _native.LPK_EXTRACT_LONG_NAMES | _native.LPK_EXTRACT_RESTORE_TIMES
        if sync:
            options.flags |= _native.LPK_EXTRACT_SYNC
        callback = _native.ENTRY_TARGET_FN(on_placed)  # alive until the call returns
        options.placed = callback
        self._check(_native.lib().lpk_reader_extract_all(handle, ctypes.byref(options)))
        return placed


def open(source):
    """Opens an archive: source is a path (str or os.PathLike) or the
    archive's bytes (bytes, bytearray, memoryview), copied for the
    archive's life."""
    library = _native.lib()
    handle = ctypes.c_void_p()
    keep = None
    if isinstance(source, (bytes, bytearray, memoryview)):
        keep = bytes(source)
        code = library.lpk_reader_open_memory(keep, len(keep), None, ctypes.byref(handle))
    else:
        code = library.lpk_reader_open(os.fsencode(source), ctypes.byref(handle))
    if code != _native.LPK_OK:
        failure = _reader_failure(handle) if handle else _last_failure()
        library.lpk_reader_free(handle)
        raise failure
    return Archive(handle, keep)


def _set_date(library, handle, date):
    if date is None:
        return _native.LPK_OK
    return library.lpk_update_set_date(handle, date.year, date.month, date.day, date.hour,
                                       date.minute)


def _add_memory(library, handle, name, data, times, keep):
    """A (name, bytes[, mtime_ns, mode]) replay; its bytes are kept in keep
    until the commit has read them."""
    data = bytes(data)
    keep.append(data)
    number = ctypes.c_size_t()
    code = library.lpk_update_add_memory(handle, _name_bytes(name), data, len(data),
                                         ctypes.byref(number))
    if code == _native.LPK_OK and times:
        mtime_ns, mode = times
        seconds, nanoseconds = divmod(int(mtime_ns), 1_000_000_000)
        code = library.lpk_update_set_replay_time(handle, number.value, seconds, nanoseconds,
                                                  int(mode))
    return code


def _add_replays(library, handle, replays, keep):
    """Adds each replay: a path; a (long name, path) pair; or a (name,
    bytes) pair, or (name, bytes, mtime_ns, mode) with the time and mode
    the archive's block keeps for it."""
    for replay in replays:
        if isinstance(replay, tuple) and isinstance(replay[1], (str, os.PathLike)):
            name, path = replay
            code = library.lpk_update_add_path_as(handle, os.fsencode(path), _name_bytes(name),
                                                  None)
        elif isinstance(replay, tuple) and len(replay) in (2, 4):
            code = _add_memory(library, handle, replay[0], replay[1], replay[2:], keep)
        elif isinstance(replay, (str, os.PathLike)):
            code = library.lpk_update_add_path(handle, os.fsencode(replay), None)
        else:
            raise TypeError(f"a replay is a path or a (name, bytes) pair, not {replay!r}")
        if code != _native.LPK_OK:
            return code
    return _native.LPK_OK


def _commit_options(threads):
    options = _native.lpk_commit_options()
    options.size = ctypes.sizeof(options)
    options.threads = threads
    return options


def _run_update(handle, replays, date, commit):
    """Fills the update made at handle and commits it; frees the handle
    whatever happens and raises Error for the library's failures."""
    library = _native.lib()
    keep = []
    try:
        code = _set_date(library, handle, date)
        if code == _native.LPK_OK:
            code = _add_replays(library, handle, replays, keep)
        if code == _native.LPK_OK:
            code, result = commit(library, handle)
        if code != _native.LPK_OK:
            raise _update_failure(handle)
        return result
    finally:
        library.lpk_update_free(handle)


def _new_update(make):
    handle = ctypes.c_void_p()
    if make(ctypes.byref(handle)) != _native.LPK_OK:
        failure = _update_failure(handle) if handle else _last_failure()
        _native.lib().lpk_update_free(handle)
        raise failure
    return handle


def _flags(create, extend):
    flags = _native.LPK_UPDATE_CREATE if create else 0
    return flags | (_native.LPK_UPDATE_EXTEND if extend else 0)


def pack(archive, replays, threads=0, date=None, create=True, extend=False):
    """Packs the replays into the archive at the path archive, created when
    missing (unless create is false) or updated in place: an entry of a
    replay's stored name (in an archive with a block, of its long name) is
    replaced, the others are added after the old entries in the order
    given. A replay is a path, a (long name, path) pair, a (name, bytes)
    pair or a (name, bytes, mtime_ns, mode) tuple. threads packs that many
    side by side; date (a datetime) stamps the new entries instead of now;
    extend gives an archive it creates the block of long names, times,
    modes and checksums. Returns what was done: "created", "replaced",
    "merged" (into an archive made at the name meanwhile) or "nothing"."""
    library = _native.lib()
    flags = _flags(create, extend)
    handle = _new_update(lambda out: library.lpk_update_new(os.fsencode(archive), flags, out))

    def commit(library, handle):
        committed = ctypes.c_int()
        options = _commit_options(threads)
        code = library.lpk_update_commit(handle, ctypes.byref(options), ctypes.byref(committed))
        return code, _native.COMMITTED.get(committed.value, str(committed.value))

    return _run_update(handle, replays, date, commit)


def pack_bytes(archive, replays, threads=0, date=None, name="archive.lpk", extend=False):
    """As pack, for an archive held in memory: archive is its bytes (None
    for a new one; b"" is an archive without even a header, refused);
    returns the new archive's bytes. name is what failures call the
    archive."""
    library = _native.lib()
    old = None if archive is None else bytes(archive)
    handle = _new_update(lambda out: library.lpk_update_new_memory(
        old, 0 if old is None else len(old), os.fsencode(name), _flags(True, extend), out))

    def commit(library, handle):
        data = ctypes.c_void_p()
        size = ctypes.c_size_t()
        options = _commit_options(threads)
        code = library.lpk_update_commit_memory(handle, ctypes.byref(options), ctypes.byref(data),
                                                ctypes.byref(size))
        try:
            return code, ctypes.string_at(data, size.value) if data and size.value else b""
        finally:
            library.lpk_free(data)

    return _run_update(handle, replays, date, commit)


def upgrade(archive, threads=0):
    """Gives the archive at the path archive, which has no current block,
    its block: every entry is decoded and checked first, and a failed
    entry raises Error and leaves the archive as it was. Returns what was
    done ("replaced")."""
    library = _native.lib()
    handle = _new_update(lambda out: library.lpk_update_new(
        os.fsencode(archive), _native.LPK_UPDATE_ADD_BLOCK, out))

    def commit(library, handle):
        committed = ctypes.c_int()
        options = _commit_options(threads)
        code = library.lpk_update_commit(handle, ctypes.byref(options), ctypes.byref(committed))
        return code, _native.COMMITTED.get(committed.value, str(committed.value))

    return _run_update(handle, [], None, commit)


def stored_name(path):
    """The name a replay at path is stored under: 8.3, lower case, ".rpl"
    when it has no extension."""
    library = _native.lib()
    raw = os.fsencode(path)
    return _name_text(_native.written_text(lambda out, size: library.lpk_stored_name(raw, out,
                                                                                   size)))


def version():
    """The library's version, "1.0.0"."""
    return _native.lib().lpk_version_string().decode()
