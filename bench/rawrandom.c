/* rawrandom BYTES: draws BYTES from getrandom in reads of at most 64 KiB
 * and throws them away, the kernel's share of a chardice run. */
#include <stdlib.h>
#include <sys/random.h>

int main(int argc, char **argv)
{
	static char buf[65536];
	unsigned long long left = argc > 1 ? strtoull(argv[1], 0, 10) : 0;
	while (left > 0) {
		size_t n = left < sizeof buf ? left : sizeof buf;
		ssize_t k = getrandom(buf, n, 0);
		if (k < 0)
			return 1;
		left -= (unsigned long long)k;
	}
	return 0;
}
