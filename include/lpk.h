/* liblpk: racing-game replays (.rpl) kept in compact archives (.lpk) and
 * given back byte for byte.
 *
 * This is the library's stable face, in C99, for C, C++ and any language's
 * foreign-function interface. Everything is reached through opaque handles
 * made and freed by calls of this header; every struct the caller fills
 * begins with its own size, so that fields can be added without breaking a
 * program built against an older header. Nothing here prints, exits or
 * installs anything process-wide, with one exception that the program asks
 * for by name (lpk_install_interrupt_cleanup).
 *
 * Results. Every call that can fail returns an int: LPK_OK (0) or one of
 * the LPK_ERROR_* codes. The failure's detail (the file concerned, the
 * cause, the stage of the stream, the system's error number) is kept twice:
 * by the handle the call was made on (lpk_reader_error, lpk_update_error),
 * and for the calling thread (lpk_last_error), which is also where the
 * calls without a handle leave theirs. lpk_error_string names a code;
 * lpk_error_text says the whole failure in a sentence.
 *
 * Threads. A handle is used by one thread at a time, except where a call
 * says that it may run on many threads at once. Handle-free calls may run
 * on any thread.
 *
 * Strings are NUL-terminated UTF-8 (or the bytes of the archive, for stored
 * names); paths are the system's own, with "/" (or "\" on Windows) between
 * folders. Strings the library hands out stay valid as the call that gave
 * them says; the caller never frees them.
 *
 * The stable face ends where this header ends. What lpk.hpp adds is
 * header-only and built on these calls.
 */
#ifndef LPK_H
#define LPK_H

/* The C face keeps C's own layout (a pointer's star by its name, comments
 * beside the values they describe), not the C++ tree's. */
/* clang-format off */

#include <stddef.h>
#include <stdint.h>

#include "lpk_version.h"

#if defined(_WIN32) && defined(LPK_SHARED_BUILD)
#define LPK_API __declspec(dllexport)
#elif defined(__GNUC__)
#define LPK_API __attribute__((visibility("default")))
#else
#define LPK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version ---------------------------------------------------------------
 * LPK_VERSION_MAJOR, _MINOR, _PATCH, _NUMBER (major * 10000 + minor * 100 +
 * patch) and _STRING ("1.0.0") come from lpk_version.h, made from the
 * build's own version. The calls give the library's, which may be newer
 * than the header's. */
LPK_API unsigned lpk_version_number(void);
LPK_API const char *lpk_version_string(void);

/* The archive format's version written in every new archive's header: 100
 * for 1.00. An archive of a higher version is not read; only archives of
 * this version are changed. */
#define LPK_ARCHIVE_VERSION 100
/* The largest archive the format's signed 32-bit offsets allow, and so the
 * largest replay. */
#define LPK_LARGEST_ARCHIVE 2147483647
/* A stored name is at most 12 bytes: 8 of name, "." and 3 of extension. */
#define LPK_STORED_NAME_MAX 12
/* The longest long name an extension block keeps, in bytes. */
#define LPK_LONG_NAME_MAX 65535

/* ---- Results ---------------------------------------------------------------*/
enum {
  LPK_OK = 0,
  LPK_ERROR_READ = 1,      /* a source (a replay, an archive) ended or failed early */
  LPK_ERROR_WRITE = 2,     /* a sink refused bytes */
  LPK_ERROR_CORRUPT = 3,   /* packed data that no encoder writes, or that ends early */
  LPK_ERROR_SIZE_MISMATCH = 4, /* packed data that decodes to more or fewer bytes than its entry's size */
  LPK_ERROR_REFUSED = 5,   /* a replay that would not come back byte for byte (see condition) */
  LPK_ERROR_NO_MEMORY = 6,
  LPK_ERROR_MISSING = 7,   /* nothing is at the name */
  LPK_ERROR_OPEN = 8,      /* something is at the name that cannot be opened or locked as an archive */
  LPK_ERROR_NO_HEADER = 9, /* the archive's header cannot be read (offset: 0 the version, 8 the data start) */
  LPK_ERROR_VERSION = 10,  /* the archive's version (see version) does not allow the use */
  LPK_ERROR_DAMAGED = 11,  /* the entries' records do not chain from the end back to the data start */
  LPK_ERROR_TOO_LARGE = 12,        /* the archive would grow past LPK_LARGEST_ARCHIVE bytes */
  LPK_ERROR_REPLAY_TOO_LARGE = 13, /* a replay no entry can hold */
  LPK_ERROR_TEMP = 14,     /* a temporary file could not be made, written or closed */
  LPK_ERROR_RECORD = 15,   /* an added entry's record could not be written */
  LPK_ERROR_REPLACE = 16,  /* a finished file could not be put in place */
  LPK_ERROR_NAME_TAKEN = 17, /* a new file's name came to be taken while it was written */
  LPK_ERROR_REMOVE = 18,   /* an archive left without entries could not be removed */
  LPK_ERROR_STORED_TWICE = 19, /* two replays would get one stored name (path, other_path, name) */
  LPK_ERROR_CUT_NAME = 20, /* a replay whose name was cut would take an entry's place (path, name) */
  LPK_ERROR_NOT_FOUND = 21,  /* no entry has the name or matches the pattern (name) */
  LPK_ERROR_NAME_FORM = 22,  /* a name that does not fit the stored form names no one entry (name) */
  LPK_ERROR_UNSAFE_NAME = 23, /* a stored name that is no plain file name in a folder (name) */
  LPK_ERROR_SOURCE_DELETE = 24, /* a replay moved into an archive could not be deleted (path) */
  LPK_ERROR_ARGUMENT = 25,   /* a null handle, an index out of range, a call out of turn */
  LPK_ERROR_STOPPED = 26,    /* a callback of the caller's asked to stop */
  LPK_ERROR_CHECKSUM = 27    /* an entry's bytes do not match the hash its archive keeps
                                (stage: LPK_HASH_RAW or LPK_HASH_ENTRY; subject: the entry) */
};

/* LPK_ERROR_CHECKSUM: which of an entry's hashes failed, in lpk_error.stage. */
enum {
  LPK_HASH_RAW = 1,  /* the replay's bytes as decoded */
  LPK_HASH_ENTRY = 2 /* the entry's packed bytes and record as stored */
};

/* What the library was doing when it failed: tells apart failures of one
 * code in different steps (the version of an archive being opened, or of
 * one being merged into). */
enum {
  LPK_OP_NONE = 0,
  LPK_OP_OPEN = 1,      /* opening the archive (and, for an update, locking it) */
  LPK_OP_VERSION = 2,   /* reading and checking its version */
  LPK_OP_DIRECTORY = 3, /* reading its directory */
  LPK_OP_NAMES = 4,     /* the name rules of an update */
  LPK_OP_CREATE = 5,    /* writing and placing a new archive */
  LPK_OP_REWRITE = 6,   /* writing and placing the next state of an archive */
  LPK_OP_MERGE = 7,     /* putting a new archive into one made meanwhile at its name */
  LPK_OP_PACK = 8,      /* packing a replay (subject: the replay; path: the archive or
                           spill file when the failure is the archive's, else "") */
  LPK_OP_UNPACK = 9,    /* decoding an entry (subject: its stored name) */
  LPK_OP_PLACE = 10     /* putting an extracted replay in place (path: the target) */
};

/* The stages of the packed stream, as the codec reports where it stopped:
 * 1 header, 2 header written, 3 driver list, 4/5 position data, 6/7 A1,
 * 8/9 A2, 10/11 A3, 12 record size, 13 memory, 14 refused, 15 length
 * mismatch, 16 the stream's last word. Odd stages read, even ones write, as
 * seen from the encoder. */

typedef struct lpk_error {
  size_t size;            /* the caller sets sizeof(lpk_error) */
  int code;               /* LPK_OK or LPK_ERROR_* */
  int operation;          /* LPK_OP_* */
  int stage;              /* the stream's stage, 0 when none */
  int os_error;           /* the system's error number, 0 when none */
  int32_t version;        /* LPK_ERROR_VERSION, and DAMAGED from a reader: the archive's version */
  int64_t offset;         /* NO_HEADER: where the header could not be read; REFUSED: the frame's offset */
  int64_t frame;          /* REFUSED: the frame (from 0), -1 when the condition is not a frame's */
  int64_t index;          /* the entry or replay concerned, -1 when none */
  const char *path;       /* the file concerned, "" when none */
  const char *subject;    /* the replay's path (PACK), the entry's stored name (UNPACK, PLACE) */
  const char *other_path; /* STORED_TWICE: the replay that came first */
  const char *name;       /* the stored name or the pattern concerned */
  const char *condition;  /* REFUSED: the first broken condition */
} lpk_error;

/* A short, fixed text for a code: "damaged archive". Never null. */
LPK_API const char *lpk_error_string(int code);
/* The whole failure in one sentence without the file's name, e.g. "damaged
 * entry: position data cannot be decoded" or "cannot write a temporary
 * file: No space left on device"; written to out as snprintf would (the
 * full length returned, out always terminated when size > 0). */
LPK_API size_t lpk_error_text(const lpk_error *error, char *out, size_t size);
/* The calling thread's last failure: the error of the last call on this
 * thread that failed. Its strings stay valid until this thread's next call
 * that fails. LPK_OK in error->code when no call has failed. */
LPK_API void lpk_last_error(lpk_error *error);

/* ---- Streams ------------------------------------------------------------
 * A source the library reads from and a sink it writes to. read returns 0
 * and sets *got (less than size only at the end); write returns 0 once it
 * has taken every byte. Any other result is a failure: the system's error
 * number, or -1 when there is none; the library stops and reports it. */
typedef struct lpk_source {
  void *context;
  int (*read)(void *context, void *data, size_t size, size_t *got);
} lpk_source;

typedef struct lpk_sink {
  void *context;
  int (*write)(void *context, const void *data, size_t size);
} lpk_sink;

/* Shows how far a replay has been coded, in percent of its frames; called
 * only when the percentage changes. The figure is the one the DOS-era
 * programs showed: a short replay's decoding may count past 100, and an
 * encoding may end below it. */
typedef void (*lpk_progress_fn)(void *context, int percent);

/* Reads up to size bytes at offset of an archive held by the caller; 0 and
 * *got (less than size only at the end) or a failure as for lpk_source. */
typedef int (*lpk_read_at_fn)(void *context, int64_t offset, void *data, size_t size,
                              size_t *got);

/* Frees what the library allocated for the caller (lpk_*_memory). */
LPK_API void lpk_free(void *data);

/* ---- The codec --------------------------------------------------------------
 * A whole replay into its packed stream and back, without an archive. Any
 * thread; failures in lpk_last_error. */

/* Packs the replay of raw_size bytes read from replay into packed and sets
 * *packed_size (when not null). A replay that would not come back byte for
 * byte is refused (LPK_ERROR_REFUSED) with the first broken condition. */
LPK_API int lpk_encode(const lpk_source *replay, int64_t raw_size, const lpk_sink *packed,
                       lpk_progress_fn progress, void *progress_context, uint32_t *packed_size);
/* Decodes packed_size bytes of packed data into the replay of raw_size
 * bytes; reads no byte past packed_size. */
LPK_API int lpk_decode(const lpk_source *packed, uint32_t packed_size, int64_t raw_size,
                       const lpk_sink *replay, lpk_progress_fn progress, void *progress_context);

/* ---- Names -------------------------------------------------------------------
 * How a replay's path becomes its stored name, and how names and patterns
 * select stored names. The calls that write a name write it to out as
 * snprintf would and return its full length. Any thread. */

/* The name a replay at path is stored under: its name and extension (".rpl"
 * when it has none) cut to 8.3, lower case; a cut never splits a UTF-8
 * character. */
LPK_API size_t lpk_stored_name(const char *path, char *out, size_t size);
/* 1 when the replay's name and extension are stored without a cut. A cut
 * name may be shared by other replays: it neither replaces an entry nor
 * names one to delete. */
LPK_API int lpk_stored_name_fits(const char *path);
/* 1 when two stored names name the same entry (letter case does not count). */
LPK_API int lpk_same_stored_name(const char *a, const char *b);
/* 1 when the text holds a wildcard ("*" or "?"). */
LPK_API int lpk_has_wildcard(const char *text);
/* The pattern an argument selects stored names with: a plain name is its
 * stored name; in a wildcard pattern the places a "*" skips keep a "?", so
 * "r*" becomes "r???????.rpl" and "*.*" selects every name. */
LPK_API size_t lpk_name_pattern(const char *argument, char *out, size_t size);
/* 1 when the stored name matches a pattern of lpk_name_pattern. */
LPK_API int lpk_name_matches(const char *stored_name, const char *pattern);
/* The path with extension (".rpl", ".lpk") added when its last component
 * has none. */
LPK_API size_t lpk_default_extension(const char *path, const char *extension, char *out,
                                     size_t size);
/* A stored name safe to show on any terminal: bytes outside printable
 * ASCII become "?". */
LPK_API size_t lpk_printable_name(const char *stored_name, char *out, size_t size);
/* 1 when a stored name can name nothing but a file in the folder it is
 * extracted into: not empty, no "." or "..", no separator, drive colon or
 * control character, at most LPK_STORED_NAME_MAX bytes. */
LPK_API int lpk_plain_file_name(const char *stored_name);

/* ---- Reading an archive ------------------------------------------------------ */
typedef struct lpk_reader lpk_reader;

/* An entry as its record stands in the archive, and what the archive's
 * extension block says of it. The block sits between the header and the
 * first entry, where every reader of the format passes it by; it gives
 * each entry a long name, the replay file's time and mode, and two hashes
 * (XXH3-64) that every unpack call checks. A block that does not describe
 * the directory it stands before (an entry added or deleted by a program
 * that does not keep it, or damaged bytes) is stale: it is reported by
 * lpk_reader_block and trusted for nothing, its entries showing no extras
 * and no hashes. */
typedef struct lpk_entry_info {
  size_t size;         /* the caller sets sizeof(lpk_entry_info) */
  const char *name;    /* the stored name's bytes up to the first zero; valid while the reader is */
  int64_t raw_size;    /* the replay's size */
  int64_t packed_size; /* the packed data's size */
  int64_t data_offset; /* where the packed data begins in the archive */
  int year, month, day, hour, minute; /* the local time of packing */
  const char *long_name; /* the long name (UTF-8, a relative path with "/"), or the stored
                            name when the block gives none; valid while the reader is */
  int has_extras;        /* 1 when a current block describes the entry (long name, time, mode) */
  int64_t mtime;         /* the replay file's modification time, seconds since 1970 UTC */
  int32_t mtime_nsec;
  uint32_t mode;         /* its permission bits (07777), 0 when unknown */
  int has_checksums;     /* 1 when a current block holds the entry's hashes */
  uint64_t raw_hash;     /* XXH3-64 of the replay's bytes */
  uint64_t entry_hash;   /* XXH3-64 of the entry's packed bytes followed by its record */
} lpk_entry_info;

/* lpk_reader_block: what stands between the archive's header and its first entry. */
enum {
  LPK_BLOCK_NONE = 0,    /* no extension block (a classic archive) */
  LPK_BLOCK_CURRENT = 1, /* a block that describes every entry of the directory */
  LPK_BLOCK_STALE = 2    /* a block that does not match the directory, or fails its own
                            hash: reported, never trusted for names or paths */
};

/* Opens the archive and reads its directory: the archive is then read
 * through the one open file. The reader is made also when opening fails
 * (except when no memory is left: *reader is then null), so that
 * lpk_reader_error tells why; free it either way. Fails with
 * LPK_ERROR_MISSING, OPEN (a folder gives OPEN with os_error EISDIR),
 * NO_HEADER, VERSION (newer than LPK_ARCHIVE_VERSION) or DAMAGED. */
LPK_API int lpk_reader_open(const char *path, lpk_reader **reader);
/* As lpk_reader_open over size bytes held by the caller, which must stay
 * in place, unchanged, until the reader is freed. name is what messages
 * call the archive (may be null). */
LPK_API int lpk_reader_open_memory(const void *data, size_t size, const char *name,
                                   lpk_reader **reader);
/* As lpk_reader_open over an archive of size bytes read through read_at,
 * which must stay callable until the reader is freed; it is called on the
 * threads that call the reader (on many at once when they do). name is
 * what messages call the archive (may be null). */
LPK_API int lpk_reader_open_callback(lpk_read_at_fn read_at, void *context, int64_t size,
                                     const char *name, lpk_reader **reader);
/* Closes the archive; a null reader is left alone. */
LPK_API void lpk_reader_free(lpk_reader *reader);

/* The reader's last failure, as lpk_last_error gives it; its strings stay
 * valid until the reader's next failure or its freeing. When calls on one
 * reader run on many threads at once, it is the failure of whichever
 * failed last: use lpk_last_error on the thread instead. */
LPK_API void lpk_reader_error(const lpk_reader *reader, lpk_error *error);
/* The reader's last failure in a sentence that names the file, e.g.
 * "season.lpk: damaged archive: its directory does not hold together";
 * "" when none. Valid as lpk_reader_error's strings are. */
LPK_API const char *lpk_reader_message(const lpk_reader *reader);

/* The version in the archive's header (100 for 1.00). */
LPK_API int32_t lpk_reader_version(const lpk_reader *reader);
/* The number of entries, in archive order. */
LPK_API size_t lpk_reader_count(const lpk_reader *reader);
/* Fills *info with the entry's record (as far as info->size allows). The
 * long name it points to is kept by the reader until it is freed: at the
 * first call whose info has room for long_name, the reader reads every
 * entry's long name from the block and keeps them all. To read the entries
 * of a large archive without that, use lpk_reader_entry_copy. Fails with
 * LPK_ERROR_READ or DAMAGED when the entry's part of the block cannot be
 * read back as it was. */
LPK_API int lpk_reader_entry(const lpk_reader *reader, size_t index, lpk_entry_info *info);
/* As lpk_reader_entry, the long name copied into the caller's buffer of
 * size bytes (with its zero byte), where info->long_name then points when
 * the block gives one; the reader keeps nothing for the call, so that the
 * entries of an archive of any size are read in flat memory. Safe on many
 * threads at once, each with its own buffer. LPK_LONG_NAME_MAX + 1 bytes
 * hold any long name; LPK_ERROR_ARGUMENT when the name does not fit. */
LPK_API int lpk_reader_entry_copy(const lpk_reader *reader, size_t index, lpk_entry_info *info,
                                  char *long_name, size_t size);
/* LPK_BLOCK_NONE, _CURRENT or _STALE (0 for a null reader). */
LPK_API int lpk_reader_block(const lpk_reader *reader);
/* The first entry whose stored name is name's (lpk_stored_name of name,
 * letter case not counting); LPK_ERROR_NOT_FOUND when none is. */
LPK_API int lpk_reader_find(const lpk_reader *reader, const char *name, size_t *index);

/* The calls below decode or read one entry. They may run on many threads at
 * once for entries of one reader (the archive is read by position). A
 * failure of the packed data is LPK_ERROR_CORRUPT, SIZE_MISMATCH or READ
 * (os_error 0: the data ends early); a sink's failure is LPK_ERROR_WRITE.
 * Every call that decodes a whole replay checks it against the entry's
 * raw hash when the entry has one (has_checksums), and fails with
 * LPK_ERROR_CHECKSUM (stage LPK_HASH_RAW) when it differs. */

/* Decodes the entry's replay into sink. The sink has received the replay's
 * bytes by the time the hash is checked at its end: on any failure, the
 * caller discards what the sink took. */
LPK_API int lpk_reader_extract(lpk_reader *reader, size_t index, const lpk_sink *sink,
                               lpk_progress_fn progress, void *progress_context);
/* Decodes the entry's replay into memory the library allocates: *data (free
 * it with lpk_free) of *size bytes. Nothing is allocated on a failure. */
LPK_API int lpk_reader_extract_memory(lpk_reader *reader, size_t index, void **data,
                                      size_t *size);
/* Decodes the entry into a temporary file beside path, flushes it and
 * renames it over path only when whole: a failure leaves what was at path
 * as it was, a link at path is replaced, never written through. Whatever
 * is at path is replaced: asking first is the caller's (or
 * lpk_reader_extract_all's). LPK_ERROR_TEMP when the temporary file
 * cannot be made, WRITE (with the decoder's stage and path = path) when it
 * cannot be written or closed, REPLACE, or the decoder's. */
LPK_API int lpk_reader_extract_file(lpk_reader *reader, size_t index, const char *path,
                                    lpk_progress_fn progress, void *progress_context);
/* Decodes only the replay's preamble and header block (16 + its header
 * length bytes) into sink, for what the header says without the frames. */
LPK_API int lpk_reader_extract_header(lpk_reader *reader, size_t index, const lpk_sink *sink);
/* Writes the entry's packed data, as stored, to sink. */
LPK_API int lpk_reader_read_packed(lpk_reader *reader, size_t index, const lpk_sink *sink);
/* Decodes the entry and keeps nothing: LPK_OK when it comes back whole. An
 * entry with hashes has its packed bytes and record checked before it is
 * decoded (LPK_ERROR_CHECKSUM, stage LPK_HASH_ENTRY) and its replay after
 * (stage LPK_HASH_RAW). */
LPK_API int lpk_reader_test(lpk_reader *reader, size_t index);
/* Checks only the entry's packed bytes and record against its entry hash,
 * without decoding: LPK_ERROR_CHECKSUM (stage LPK_HASH_ENTRY) when they
 * differ. LPK_OK also for an entry without hashes: has_checksums tells a
 * checked entry from an unchecked one. */
LPK_API int lpk_reader_check_packed(lpk_reader *reader, size_t index);

/* ---- Extracting into a folder -------------------------------------------------
 * Entries decoded into temporary files in the folder and put in place in
 * batches: each batch is flushed to the disk with one call, then renamed
 * into place in archive order, then the folder is flushed, so a folder of
 * many small replays costs a few flushes rather than two a replay, and no
 * name ever leads to a replay whose bytes are not on the disk. A batch is
 * placed before anything looks at a name it will take, before a question,
 * before a failure is reported, and at the end. */

enum { LPK_OVERWRITE_NEVER = 0, LPK_OVERWRITE_ALWAYS = 1, LPK_OVERWRITE_ASK = 2 };
enum { LPK_ANSWER_NO = 0, LPK_ANSWER_YES = 1, LPK_ANSWER_ALL = 2 };

typedef struct lpk_extract_options {
  size_t size;                /* the caller sets sizeof(lpk_extract_options) */
  const char *folder;         /* where the replays go; null or "" for the current folder; a
                                 target is the folder, a "/" when it ends in no separator, and
                                 the stored name */
  const size_t *entries;      /* the entries to extract, in the order given; null for all */
  size_t entry_count;
  int overwrite;              /* LPK_OVERWRITE_*: what happens to a file already at a name */
  int threads;                /* entries decoded side by side; 0 or 1: one at a time on the calling thread */
  void *context;              /* handed to every callback */
  /* The callbacks run on the calling thread, in the order of the entries,
   * except written, which runs on any thread. Each may be null. */
  /* LPK_OVERWRITE_ASK: whether to replace the file at target (anything
   * but nothing or an empty regular file is asked about; a link is).
   * LPK_ANSWER_ALL answers yes for the rest. Asked before the entry is
   * decoded when threads <= 1, after it when the entry was decoded ahead. */
  int (*ask)(void *context, size_t entry, const char *target);
  /* threads <= 1: the entry's decoding, in percent. */
  void (*progress)(void *context, size_t entry, int percent);
  /* Bytes of replay written so far, added up by the caller. */
  void (*written)(void *context, size_t bytes);
  /* Now and then while the calling thread waits for the entry's decoding. */
  void (*waiting)(void *context, size_t entry);
  /* The entry is decoded and queued for its place. */
  void (*decoded)(void *context, size_t entry, const char *target);
  /* The entry is in place at target. */
  void (*placed)(void *context, size_t entry, const char *target);
  /* The file at target was left as it was: asked = 0 for LPK_OVERWRITE_NEVER,
   * 1 when the answer was No. */
  void (*kept)(void *context, size_t entry, const char *target, int asked);
  /* The entry failed (UNSAFE_NAME, TEMP, WRITE, PLACE's REPLACE, the decoder's);
   * nonzero stops the extraction there (after the batch before it is placed).
   * A full disk (os_error ENOSPC, EDQUOT) stops it there whatever failed returns. */
  int (*failed)(void *context, size_t entry, const char *target, const lpk_error *error);
  unsigned flags;             /* LPK_EXTRACT_*; a caller whose size ends before it gets 0 */
} lpk_extract_options;

/* What is on the disk after a power cut. A replay that replaces a file of
 * the user's is on the disk before it replaces it, so that name leads to
 * the whole old file or the whole new one. A replay placed under a new name
 * is not flushed by itself: after a power cut it may be missing (never
 * partly there under its name), and the archive still holds it. The
 * archive itself is on the disk before any update of it returns. */
enum {
  LPK_EXTRACT_SYNC = 1u,        /* every replay placed and its folder are on the disk before
                                   the call returns */
  LPK_EXTRACT_LONG_NAMES = 2u,  /* a target is the entry's long name where it has one: the
                                   folders on its way are made under the folder, never through
                                   a link; a long name that would lead elsewhere (or a link on
                                   its way) fails the entry with UNSAFE_NAME */
  LPK_EXTRACT_RESTORE_TIMES = 4u /* a replay gets the modification time and the permission
                                    bits (less the umask) of its entry, where it has them */
};

/* Extracts the entries into the folder, which must exist. LPK_OK when
 * every entry was placed or kept; else the code of
 * the first failure (LPK_ERROR_STOPPED when failed asked to stop, with that
 * failure in lpk_reader_error). An interrupt during the call, when the
 * program asked for the clean-up, places the queued batch and removes the
 * other temporary files. */
LPK_API int lpk_reader_extract_all(lpk_reader *reader, const lpk_extract_options *options);

/* ---- Changing an archive --------------------------------------------------------
 * An update collects replays to add and entries to delete, then writes the
 * next state of the archive in a temporary file beside it and renames it
 * into place only when whole, under a lock that makes any other update of
 * the same archive wait: the name always leads to the whole old or the
 * whole new archive, and no change of another command is lost. A new
 * archive never replaces what came to its name meanwhile: its entries are
 * merged into that archive instead, as an update would add them.
 *
 * The name rules hold for every update: two replays that would get one
 * stored name refuse the update (STORED_TWICE) as soon as the second is
 * added; one file added under several names (links, "./a.rpl") is packed
 * once; a replay whose name had to be cut never takes an entry's place
 * (CUT_NAME, at lpk_update_begin or lpk_update_commit). The entries are
 * written in a fixed order whatever the thread count: the old entries where
 * they stood, each replaced by the replays of its stored name, then the new
 * replays in the order added. */
typedef struct lpk_update lpk_update;

enum {
  LPK_UPDATE_CREATE = 1u,    /* create the archive when nothing is at the name */
  LPK_UPDATE_DELETING = 2u,  /* deleting: the version rule of deletes, and an
                                archive left without entries is removed */
  LPK_UPDATE_REWRITE = 4u,   /* write the next state even when nothing changes, as
                                the DOS-era programs did: the header made anew, the
                                entries copied, an archive without entries removed
                                when deleting */
  LPK_UPDATE_PATHS_AS_GIVEN = 8u, /* lpk_update_add_path opens a path that names
                                    something as given, and adds ".rpl" only to
                                    one that names nothing */
  LPK_UPDATE_EXTEND = 16u,   /* an archive the update creates gets an extension block,
                                and its new entries their long names, times, modes
                                and hashes */
  LPK_UPDATE_ADD_BLOCK = 32u /* an existing archive without a current block gets one:
                                every entry is decoded and checked, and hashed, and
                                the archive rewritten (a failed entry fails the update) */
};

/* Extension blocks and updates. Without LPK_UPDATE_EXTEND or _ADD_BLOCK no
 * block is ever made: an archive created is the classic one byte for byte.
 * An archive that has a current block keeps it current whatever the flags:
 * a copied entry keeps its long name, time, mode and hashes, a new entry
 * gets its hashes, and its long name, time and mode when the update was
 * given them (lpk_update_add_path_as, lpk_update_set_replay_time, or a
 * name the update was not given as a plain path's); a stale block is left
 * out of the next state.
 *
 * In an archive with a block (or one created with LPK_UPDATE_EXTEND) a
 * replay is known by its long name: one added under a long name an entry
 * has takes exactly that entry's place, and one whose long name does not
 * fit 8.3, or whose 8.3 form another entry or replay takes, is stored under
 * a generated short name (its first characters, "~", a number, its
 * extension: "2026-03-15_bahrain_race.rpl" is stored as "2026-0~1.rpl"),
 * unique in the archive without regard to case; STORED_TWICE and CUT_NAME
 * do not apply there. Whether the archive has a block decides the rules of
 * a replay with a long name, so adding one (lpk_update_add_path_as, _memory,
 * _source, or _path with LPK_UPDATE_EXTEND or _ADD_BLOCK) opens the archive
 * as lpk_update_begin does when that was not done yet; a failure to open
 * it is given by the calls that need the archive. */

/* Starts an update of the archive at path; nothing is opened until
 * lpk_update_begin (or the first call that needs the old entries). Made
 * also when it fails as lpk_reader_open's reader is. */
LPK_API int lpk_update_new(const char *path, unsigned flags, lpk_update **update);
/* Starts an update of an archive held in memory (archive null for a new
 * one; bytes that are there, even none, are an archive to read), committed with lpk_update_commit_memory. name is what
 * messages call the archive. The bytes must stay in place until the update
 * is freed. */
LPK_API int lpk_update_new_memory(const void *archive, size_t size, const char *name,
                                  unsigned flags, lpk_update **update);
/* Frees the update; one not committed is abandoned: its temporary file is
 * deleted, the lock let go, the archive left as it was. */
LPK_API void lpk_update_free(lpk_update *update);

/* As lpk_reader_error and lpk_reader_message. */
LPK_API void lpk_update_error(const lpk_update *update, lpk_error *error);
LPK_API const char *lpk_update_message(const lpk_update *update);

/* The local time the new entries are stamped with; now, by default. */
LPK_API int lpk_update_set_date(lpk_update *update, int year, int month, int day, int hour,
                                int minute);

/* Opens and locks the archive (waiting while another update holds it),
 * checks its version and reads its directory; for an archive that is
 * missing, with LPK_UPDATE_CREATE, the update will create it. Fails with
 * the codes of lpk_reader_open (operation OPEN, VERSION or DIRECTORY), and
 * with CUT_NAME for a replay added before. The archive is opened once:
 * the calls that need the old entries open it themselves, and every later
 * call, this one's too, gives that outcome again. */
LPK_API int lpk_update_begin(lpk_update *update);
/* After lpk_update_begin: 1 when the archive existed, 0 when it will be
 * created. */
LPK_API int lpk_update_exists(const lpk_update *update);
/* The old entries, as lpk_reader_count, lpk_reader_entry and
 * lpk_reader_entry_copy. */
LPK_API size_t lpk_update_count(const lpk_update *update);
LPK_API int lpk_update_entry(const lpk_update *update, size_t index, lpk_entry_info *info);
LPK_API int lpk_update_entry_copy(const lpk_update *update, size_t index, lpk_entry_info *info,
                                  char *long_name, size_t size);

/* Adds the replay at path, stored under lpk_stored_name(path), with ".rpl"
 * added when the path has no extension (with LPK_UPDATE_PATHS_AS_GIVEN only
 * when nothing is at the path as given). *replay (when not null) receives
 * its number, from 0 in the order added; a file added before under a name
 * of the same stored name keeps its first number and is not added again,
 * while under another stored name (a link, a hard link) it is a replay of
 * its own. A path that cannot be opened is added and fails at the commit
 * (PACK, LPK_ERROR_OPEN). */
LPK_API int lpk_update_add_path(lpk_update *update, const char *path, size_t *replay);
/* As lpk_update_add_path, the replay's long name long_name: UTF-8, a
 * relative path with "/" between folders, no empty, "." or ".."
 * component, no drive, "\", ":" or control character
 * (LPK_ERROR_UNSAFE_NAME otherwise). Its time and mode are the file's.
 * lpk_update_add_path gives the path's last component (with ".rpl" added
 * as for the stored name) as the long name. */
LPK_API int lpk_update_add_path_as(lpk_update *update, const char *path, const char *long_name,
                                   size_t *replay);
/* Adds a replay held by the caller, stored as lpk_stored_name(name), name
 * being its long name (the same rules as lpk_update_add_path_as's); its
 * bytes must stay in place until the commit returns. */
LPK_API int lpk_update_add_memory(lpk_update *update, const char *name, const void *data,
                                  size_t size, size_t *replay);
/* Adds a replay of size bytes read from source during the commit (on any
 * thread when the commit packs side by side; once, from its start). */
LPK_API int lpk_update_add_source(lpk_update *update, const char *name, int64_t size,
                                  const lpk_source *source, size_t *replay);
/* The modification time (seconds since 1970 UTC and nanoseconds) and the
 * permission bits (07777, 0 when unknown) the block keeps for a replay
 * added from memory or a source. */
LPK_API int lpk_update_set_replay_time(lpk_update *update, size_t replay, int64_t mtime,
                                       int32_t mtime_nsec, uint32_t mode);
/* The number of replays added. */
LPK_API size_t lpk_update_replay_count(const lpk_update *update);

/* Leaves the old entry out of the next state. */
LPK_API int lpk_update_delete(lpk_update *update, size_t entry);
/* Leaves out every old entry that the pattern (an argument as
 * lpk_name_pattern takes it) matches; *count (when not null) receives how
 * many matched. LPK_ERROR_NAME_FORM for a name without wildcards that does
 * not fit the stored form, which would delete what was not named. */
LPK_API int lpk_update_delete_matching(lpk_update *update, const char *pattern, size_t *count);

/* What lpk_update_commit did. */
enum {
  LPK_COMMITTED_NOTHING = 0,  /* not committed, or nothing to change */
  LPK_COMMITTED_CREATED = 1,
  LPK_COMMITTED_REPLACED = 2,
  LPK_COMMITTED_REMOVED = 3,  /* LPK_UPDATE_DELETING left no entry */
  LPK_COMMITTED_MERGED = 4    /* created meanwhile by another command: merged into it */
};

typedef struct lpk_commit_options {
  size_t size;        /* the caller sets sizeof(lpk_commit_options) */
  int threads;        /* replays packed side by side; 0 or 1: one at a time on the calling thread */
  void *context;      /* handed to every callback */
  /* The callbacks run on the calling thread in the order the archive is
   * written, except written, which runs on any thread. Each may be null. */
  /* threads <= 1: the replay is about to be packed; replaces tells
   * whether it takes an old entry's place. */
  void (*packing)(void *context, size_t replay, int replaces);
  /* threads <= 1: the replay's packing, in percent. */
  void (*progress)(void *context, size_t replay, int percent);
  /* Bytes of replay read so far, added up by the caller. */
  void (*written)(void *context, size_t bytes);
  /* Now and then while the calling thread waits for the replay's packing. */
  void (*waiting)(void *context, size_t replay);
  /* The replay is packed (its record may still fail to be written). */
  void (*packed)(void *context, size_t replay, int replaces, int64_t raw_size,
                 int64_t packed_size);
  /* The old entry was left out. */
  void (*deleted)(void *context, size_t entry);
} lpk_commit_options;

/* Writes the next state and puts it in place (creating, replacing, merging
 * into an archive created meanwhile, or removing an emptied one); options
 * may be null. An update with nothing to add or delete changes nothing
 * (unless LPK_UPDATE_REWRITE). On a failure the archive is left as it was.
 * *committed (when not null) receives LPK_COMMITTED_*. The update can only
 * be freed afterwards. */
LPK_API int lpk_update_commit(lpk_update *update, const lpk_commit_options *options,
                              int *committed);
/* As lpk_update_commit for an update of lpk_update_new_memory: the new
 * archive in memory the library allocates, *data (free it with lpk_free)
 * of *size bytes. */
LPK_API int lpk_update_commit_memory(lpk_update *update, const lpk_commit_options *options,
                                     void **data, size_t *size);

/* ---- The classic programs' texts ------------------------------------------------
 * The "ERROR : " lines of the DOS-era lappak and lapunpak, which scripts
 * of their users read: one table, for a failure of this library and for
 * the programs' own (NOT_FOUND, NAME_FORM, SOURCE_DELETE, filled in by the
 * program). The line is written without its line end, as
 * lpk_error_text writes. */
enum {
  LPK_CLASSIC_LIST = 1,    /* listing an archive */
  LPK_CLASSIC_EXTRACT = 2, /* extracting from it */
  LPK_CLASSIC_ADD = 3,     /* adding or moving replays into it */
  LPK_CLASSIC_DELETE = 4   /* deleting from it */
};
LPK_API size_t lpk_classic_text(const lpk_error *error, int command, char *out, size_t size);

/* ---- Interrupts -------------------------------------------------------------------
 * The library installs no signal handler of its own accord. A program that
 * wants an interrupt (SIGINT, SIGTERM, SIGHUP, SIGQUIT; Ctrl-C, Ctrl-Break
 * or a closed console on Windows) to leave no temporary file behind asks
 * for it once: the handlers then remove every temporary file the library
 * has open, place an extraction's queued batch, restore the terminal, and
 * end the process as the signal would have. Installs over the program's
 * own handlers of those signals. Any thread; a second call does nothing. */
LPK_API int lpk_install_interrupt_cleanup(void);

#ifdef __cplusplus
}
#endif

/* clang-format on */

#endif /* LPK_H */
