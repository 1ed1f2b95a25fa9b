/* Preloaded into the programs to make the file system they see poorer than
 * the real one, as a USB stick's or a network share's is:
 *   LPK_SHIM_NO_LINKS      hard links refused (EPERM) and the rename that
 *                          must not replace refused as unknown (EINVAL);
 *   LPK_SHIM_NO_MODES      permission bits refused (ENOSYS);
 *   LPK_SHIM_RENAME_DELAY  microseconds every rename waits before it is
 *                          made, so that a creator's look at a name and its
 *                          rename onto that name are far apart;
 *   LPK_SHIM_RENAME_GAP    microseconds a rename onto an existing name leaves
 *                          that name missing: the old file is removed first,
 *                          as a FUSE FAT driver does, so a look at the name
 *                          meanwhile finds nothing there;
 *   LPK_SHIM_KEEP_NAME     a file of this name (its last component) cannot
 *                          be removed by unlink (EBUSY), as a file some other
 *                          program holds open on Windows cannot.
 * Each is on when set in the environment. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE 1
#endif

static int Enabled(const char* name) { return getenv(name) != NULL; }

static void WaitBeforeRename(void) {
  const char* delay = getenv("LPK_SHIM_RENAME_DELAY");
  if (delay != NULL) usleep((useconds_t)strtoul(delay, NULL, 10));
}

static void* Next(const char* name) { return dlsym(RTLD_NEXT, name); }

/* Removes what a rename is about to replace and waits, where asked. */
static void OpenGapAt(int to_dir, const char* to) {
  const char* gap = getenv("LPK_SHIM_RENAME_GAP");
  struct stat info;
  if (gap == NULL || fstatat(to_dir, to, &info, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISDIR(info.st_mode) || unlinkat(to_dir, to, 0) != 0) return;
  usleep((useconds_t)strtoul(gap, NULL, 10));
}

int link(const char* from, const char* to) {
  if (Enabled("LPK_SHIM_NO_LINKS")) {
    errno = EPERM;
    return -1;
  }
  int (*real)(const char*, const char*) = (int (*)(const char*, const char*))Next("link");
  return real(from, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  if (Enabled("LPK_SHIM_NO_LINKS")) {
    errno = EPERM;
    return -1;
  }
  int (*real)(int, const char*, int, const char*, int) =
      (int (*)(int, const char*, int, const char*, int))Next("linkat");
  return real(from_dir, from, to_dir, to, flags);
}

int rename(const char* from, const char* to) {
  WaitBeforeRename();
  OpenGapAt(AT_FDCWD, to);
  int (*real)(const char*, const char*) = (int (*)(const char*, const char*))Next("rename");
  return real(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  WaitBeforeRename();
  OpenGapAt(to_dir, to);
  int (*real)(int, const char*, int, const char*) =
      (int (*)(int, const char*, int, const char*))Next("renameat");
  return real(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  if ((flags & RENAME_NOREPLACE) != 0 && Enabled("LPK_SHIM_NO_LINKS")) {
    errno = EINVAL;
    return -1;
  }
  WaitBeforeRename();
  if ((flags & RENAME_NOREPLACE) == 0) OpenGapAt(to_dir, to);
  int (*real)(int, const char*, int, const char*, unsigned int) =
      (int (*)(int, const char*, int, const char*, unsigned int))Next("renameat2");
  return real(from_dir, from, to_dir, to, flags);
}

int chmod(const char* path, mode_t mode) {
  if (Enabled("LPK_SHIM_NO_MODES")) {
    errno = ENOSYS;
    return -1;
  }
  int (*real)(const char*, mode_t) = (int (*)(const char*, mode_t))Next("chmod");
  return real(path, mode);
}

int fchmod(int descriptor, mode_t mode) {
  if (Enabled("LPK_SHIM_NO_MODES")) {
    errno = ENOSYS;
    return -1;
  }
  int (*real)(int, mode_t) = (int (*)(int, mode_t))Next("fchmod");
  return real(descriptor, mode);
}

int fchmodat(int dir, const char* path, mode_t mode, int flags) {
  if (Enabled("LPK_SHIM_NO_MODES")) {
    errno = ENOSYS;
    return -1;
  }
  int (*real)(int, const char*, mode_t, int) =
      (int (*)(int, const char*, mode_t, int))Next("fchmodat");
  return real(dir, path, mode, flags);
}

int unlink(const char* path) {
  const char* kept = getenv("LPK_SHIM_KEEP_NAME");
  const char* last = strrchr(path, '/');
  if (kept != NULL && strcmp(last != NULL ? last + 1 : path, kept) == 0) {
    errno = EBUSY;
    return -1;
  }
  int (*real)(const char*) = (int (*)(const char*))Next("unlink");
  return real(path);
}
