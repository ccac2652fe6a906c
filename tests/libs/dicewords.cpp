// SPDX-License-Identifier: ISC
// Preloaded in place of the kernel's random source: getrandom serves the
// 64-bit words listed in decimal in the file DICE_WORDS, in the host's own
// byte order, at most DICE_CHUNK bytes a call; with DICE_FAIL=ENOSYS it
// fails with ENOSYS instead (by name: its number differs between machines).
// When the words run out it fails with EIO.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/types.h>
#include <vector>

static std::vector<uint64_t> words;
static size_t served;	// bytes

// Read before main, while the program may still open files; an object
// after `words` is made after it.
static struct Load {
	Load()
	{
		const char *path = getenv("DICE_WORDS");
		FILE *f = path ? fopen(path, "r") : nullptr;
		if (!f)
			return;
		std::string text;
		for (int c; (c = getc(f)) != EOF;)
			text += static_cast<char>(c);
		fclose(f);
		for (const char *p = text.c_str(); *p;) {
			char *end;
			words.push_back(strtoull(p, &end, 10));
			p = end + (*end != 0);
		}
	}
} load;

extern "C" ssize_t getrandom(void *buf, size_t len, unsigned int)
{
	if (const char *e = getenv("DICE_FAIL")) {
		errno = strcmp(e, "ENOSYS") == 0 ? ENOSYS : EIO;
		return -1;
	}
	size_t left = words.size() * sizeof(uint64_t) - served;
	if (left == 0) {
		errno = EIO;
		return -1;
	}
	size_t n = len < left ? len : left;
	if (const char *c = getenv("DICE_CHUNK"))
		n = n < strtoul(c, nullptr, 10) ? n : strtoul(c, nullptr, 10);
	memcpy(buf, reinterpret_cast<const char *>(words.data()) + served, n);
	served += n;
	return static_cast<ssize_t>(n);
}
