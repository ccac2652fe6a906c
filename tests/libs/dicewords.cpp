// SPDX-License-Identifier: ISC
// Preloaded in place of the kernel's random source: getrandom serves the
// 64-bit words listed in decimal in the file DICE_WORDS, in the host's own
// byte order, at most DICE_CHUNK bytes a call; with DICE_FAIL=ENOSYS it
// fails with ENOSYS instead (by name: its number differs between machines).
// When the words run out it fails with EIO.  With DICE_WRITE=N, a write to
// standard output takes at most N bytes, as a slow reader's pipe may.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

// No C++ library: it need not be there for an emulated architecture.
static uint64_t *words;
static size_t count;
static size_t served;	// bytes

// Read before main, while the program may still open files.
__attribute__((constructor)) static void load()
{
	const char *path = getenv("DICE_WORDS");
	FILE *f = path ? fopen(path, "r") : nullptr;
	if (!f)
		return;
	char line[32];
	for (size_t room = 0; fgets(line, sizeof line, f);) {
		if (count == room) {
			room = room ? 2 * room : 1024;
			words = static_cast<uint64_t *>(realloc(words, room * sizeof *words));
			if (!words)
				abort();
		}
		words[count++] = strtoull(line, nullptr, 10);
	}
	fclose(f);
}

extern "C" ssize_t getrandom(void *buf, size_t len, unsigned int)
{
	if (const char *e = getenv("DICE_FAIL")) {
		errno = strcmp(e, "ENOSYS") == 0 ? ENOSYS : EIO;
		return -1;
	}
	size_t left = count * sizeof(uint64_t) - served;
	if (left == 0) {
		errno = EIO;
		return -1;
	}
	size_t n = len < left ? len : left;
	if (const char *c = getenv("DICE_CHUNK"))
		n = n < strtoul(c, nullptr, 10) ? n : strtoul(c, nullptr, 10);
	memcpy(buf, reinterpret_cast<const char *>(words) + served, n);
	served += n;
	return static_cast<ssize_t>(n);
}

extern "C" ssize_t write(int fd, const void *buf, size_t len)
{
	if (const char *c = getenv("DICE_WRITE"); c && fd == 1)
		len = len < strtoul(c, nullptr, 10) ? len : strtoul(c, nullptr, 10);
	return syscall(SYS_write, fd, buf, len);
}
