"""The C face of include/lpk.h as ctypes sees it: the shared library, the
structs its calls fill, and the argument and result types of every call
this package makes. Nothing here is meant for the package's users."""

import ctypes
import ctypes.util
import os
import sys

# The major version whose structs and calls are declared below.
ABI_MAJOR = 1

LPK_OK = 0
LPK_ERROR_NOT_FOUND = 21
LPK_ERROR_ARGUMENT = 25
LPK_ERROR_STOPPED = 26

LPK_UPDATE_CREATE = 1
LPK_UPDATE_EXTEND = 16
LPK_UPDATE_ADD_BLOCK = 32

BLOCKS = {0: "none", 1: "current", 2: "stale"}

LPK_OVERWRITE_NEVER = 0
LPK_OVERWRITE_ALWAYS = 1

LPK_EXTRACT_SYNC = 1
LPK_EXTRACT_LONG_NAMES = 2
LPK_LONG_NAME_MAX = 65535
LPK_EXTRACT_RESTORE_TIMES = 4

COMMITTED = {0: "nothing", 1: "created", 2: "replaced", 3: "removed", 4: "merged"}
OPERATIONS = {
    0: "none", 1: "open", 2: "version", 3: "directory", 4: "names", 5: "create",
    6: "rewrite", 7: "merge", 8: "pack", 9: "unpack", 10: "place",
}


class lpk_error(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("code", ctypes.c_int),
        ("operation", ctypes.c_int),
        ("stage", ctypes.c_int),
        ("os_error", ctypes.c_int),
        ("version", ctypes.c_int32),
        ("offset", ctypes.c_int64),
        ("frame", ctypes.c_int64),
        ("index", ctypes.c_int64),
        ("path", ctypes.c_char_p),
        ("subject", ctypes.c_char_p),
        ("other_path", ctypes.c_char_p),
        ("name", ctypes.c_char_p),
        ("condition", ctypes.c_char_p),
    ]


class lpk_entry_info(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("name", ctypes.c_char_p),
        ("raw_size", ctypes.c_int64),
        ("packed_size", ctypes.c_int64),
        ("data_offset", ctypes.c_int64),
        ("year", ctypes.c_int),
        ("month", ctypes.c_int),
        ("day", ctypes.c_int),
        ("hour", ctypes.c_int),
        ("minute", ctypes.c_int),
        ("long_name", ctypes.c_char_p),
        ("has_extras", ctypes.c_int),
        ("mtime", ctypes.c_int64),
        ("mtime_nsec", ctypes.c_int32),
        ("mode", ctypes.c_uint32),
        ("has_checksums", ctypes.c_int),
        ("raw_hash", ctypes.c_uint64),
        ("entry_hash", ctypes.c_uint64),
    ]


WRITE_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)


class lpk_sink(ctypes.Structure):
    _fields_ = [("context", ctypes.c_void_p), ("write", WRITE_FN)]


ASK_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_char_p)
ENTRY_PERCENT_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int)
BYTES_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_size_t)
ENTRY_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_size_t)
ENTRY_TARGET_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_char_p)
KEPT_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_int)
FAILED_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_char_p,
                             ctypes.POINTER(lpk_error))


class lpk_extract_options(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("folder", ctypes.c_char_p),
        ("entries", ctypes.POINTER(ctypes.c_size_t)),
        ("entry_count", ctypes.c_size_t),
        ("overwrite", ctypes.c_int),
        ("threads", ctypes.c_int),
        ("context", ctypes.c_void_p),
        ("ask", ASK_FN),
        ("progress", ENTRY_PERCENT_FN),
        ("written", BYTES_FN),
        ("waiting", ENTRY_FN),
        ("decoded", ENTRY_TARGET_FN),
        ("placed", ENTRY_TARGET_FN),
        ("kept", KEPT_FN),
        ("failed", FAILED_FN),
        ("flags", ctypes.c_uint),
    ]


PACKING_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int)
PACKED_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int,
                             ctypes.c_int64, ctypes.c_int64)


class lpk_commit_options(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("threads", ctypes.c_int),
        ("context", ctypes.c_void_p),
        ("packing", PACKING_FN),
        ("progress", ENTRY_PERCENT_FN),
        ("written", BYTES_FN),
        ("waiting", ENTRY_FN),
        ("packed", PACKED_FN),
        ("deleted", ENTRY_FN),
    ]


_c = ctypes
_p = ctypes.POINTER
_handle = ctypes.c_void_p
_text = ctypes.c_char_p

# name: (result type, argument types)
_CALLS = {
    "lpk_version_number": (_c.c_uint, []),
    "lpk_version_string": (_text, []),
    "lpk_error_string": (_text, [_c.c_int]),
    "lpk_error_text": (_c.c_size_t, [_p(lpk_error), _c.c_char_p, _c.c_size_t]),
    "lpk_last_error": (None, [_p(lpk_error)]),
    "lpk_free": (None, [_c.c_void_p]),
    "lpk_stored_name": (_c.c_size_t, [_text, _c.c_char_p, _c.c_size_t]),
    "lpk_reader_open": (_c.c_int, [_text, _p(_handle)]),
    "lpk_reader_open_memory": (_c.c_int, [_c.c_void_p, _c.c_size_t, _c.c_char_p, _p(_handle)]),
    "lpk_reader_free": (None, [_handle]),
    "lpk_reader_error": (None, [_handle, _p(lpk_error)]),
    "lpk_reader_message": (_text, [_handle]),
    "lpk_reader_version": (_c.c_int32, [_handle]),
    "lpk_reader_count": (_c.c_size_t, [_handle]),
    "lpk_reader_entry_copy": (_c.c_int, [_handle, _c.c_size_t, _p(lpk_entry_info), _c.c_char_p,
                                         _c.c_size_t]),
    "lpk_reader_block": (_c.c_int, [_handle]),
    "lpk_reader_check_packed": (_c.c_int, [_handle, _c.c_size_t]),
    "lpk_reader_find": (_c.c_int, [_handle, _text, _p(_c.c_size_t)]),
    "lpk_reader_extract_memory": (_c.c_int, [_handle, _c.c_size_t, _p(_c.c_void_p),
                                             _p(_c.c_size_t)]),
    "lpk_reader_extract_file": (_c.c_int, [_handle, _c.c_size_t, _text, _c.c_void_p,
                                           _c.c_void_p]),
    "lpk_reader_read_packed": (_c.c_int, [_handle, _c.c_size_t, _p(lpk_sink)]),
    "lpk_reader_test": (_c.c_int, [_handle, _c.c_size_t]),
    "lpk_reader_extract_all": (_c.c_int, [_handle, _p(lpk_extract_options)]),
    "lpk_update_new": (_c.c_int, [_text, _c.c_uint, _p(_handle)]),
    "lpk_update_new_memory": (_c.c_int, [_c.c_void_p, _c.c_size_t, _text, _c.c_uint,
                                         _p(_handle)]),
    "lpk_update_free": (None, [_handle]),
    "lpk_update_error": (None, [_handle, _p(lpk_error)]),
    "lpk_update_message": (_text, [_handle]),
    "lpk_update_set_date": (_c.c_int, [_handle, _c.c_int, _c.c_int, _c.c_int, _c.c_int,
                                       _c.c_int]),
    "lpk_update_add_path": (_c.c_int, [_handle, _text, _p(_c.c_size_t)]),
    "lpk_update_add_path_as": (_c.c_int, [_handle, _text, _text, _p(_c.c_size_t)]),
    "lpk_update_set_replay_time": (_c.c_int, [_handle, _c.c_size_t, _c.c_int64, _c.c_int32,
                                              _c.c_uint32]),
    "lpk_update_add_memory": (_c.c_int, [_handle, _text, _c.c_void_p, _c.c_size_t,
                                         _p(_c.c_size_t)]),
    "lpk_update_commit": (_c.c_int, [_handle, _p(lpk_commit_options), _p(_c.c_int)]),
    "lpk_update_commit_memory": (_c.c_int, [_handle, _p(lpk_commit_options),
                                            _p(_c.c_void_p), _p(_c.c_size_t)]),
}


def _candidates():
    """Where the library is looked for when LPK_LIBRARY names none."""
    found = ctypes.util.find_library("lpk")
    names = [found] if found else []
    if sys.platform == "darwin":
        names += ["liblpk.1.dylib", "liblpk.dylib"]
    elif sys.platform == "win32":
        names += ["lpk.dll", "liblpk.dll"]
    else:
        names += ["liblpk.so.1"]
    return names


def _load():
    chosen = os.environ.get("LPK_LIBRARY")
    names = [chosen] if chosen else _candidates()
    failures = []
    for name in names:
        try:
            return ctypes.CDLL(name)
        except OSError as failure:
            failures.append(f"{name}: {failure}")
    where = "LPK_LIBRARY" if chosen else "the system's library folders (or set LPK_LIBRARY)"
    raise OSError("liblpk cannot be loaded from " + where + ": " + "; ".join(failures))


def _declare(library):
    for name, (result, arguments) in _CALLS.items():
        call = getattr(library, name)
        call.restype = result
        call.argtypes = arguments
    major = library.lpk_version_number() // 10000
    if major != ABI_MAJOR:
        raise OSError(f"liblpk {library.lpk_version_string().decode()} has another face than "
                      f"the {ABI_MAJOR}.x this package was written for")
    return library


_library = None


def lib():
    """The shared library with every call declared, loaded on first use so
    that importing the package never fails."""
    global _library
    if _library is None:
        _library = _declare(_load())
    return _library


def new_error():
    error = lpk_error()
    error.size = ctypes.sizeof(lpk_error)
    return error


def written_text(write):
    """Runs a call that writes its text as snprintf would, twice when the
    first buffer was too short."""
    buffer = ctypes.create_string_buffer(256)
    length = write(buffer, len(buffer))
    if length >= len(buffer):
        buffer = ctypes.create_string_buffer(length + 1)
        write(buffer, len(buffer))
    return buffer.raw[:length]
