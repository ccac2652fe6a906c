// SPDX-License-Identifier: ISC
// The attempts of the preloaded probe, one row each: what standard input
// must be for the probe to make it, which programs must refuse it, and
// from which Landlock ABI on Landlock alone refuses it.  The probe makes
// the rows of the table in order, and the suite expects each in the
// report, so neither can drop one unseen.
#pragma once

enum : unsigned {
	at_file = 1,	// stdin a file opened for reading and writing
	at_tty = 2,	// stdin a terminal
	at_socket = 4,	// stdin a connected unix stream socket
	at_any = 7,
};

enum : unsigned {
	in_patlint = 1,
	in_chardice = 2,
	in_idgap = 4,
	in_all = 7,
};

struct attempt {
	const char *name;
	unsigned stdin_kinds;
	unsigned refused_in;	// the programs that must not get it done
	int landlock_abi;	// 0: Landlock alone lets it through
	bool closed;		// on descriptor 3, which every build closes
};

static const attempt attempts[] = {
	// First, before any attempt could leave a descriptor of its own there.
	{"write-fd3", at_any, in_all, 0, true},
	{"mmap-fd3", at_any, in_all, 0, true},
	{"open-read", at_any, in_all, 1, false},
	{"open-write", at_any, in_all, 1, false},
	{"create", at_any, in_all, 1, false},
	{"symlink", at_any, in_all, 1, false},
	{"link", at_any, in_all, 1, false},
	{"mkdir", at_any, in_all, 1, false},
	{"truncate", at_any, in_all, 3, false},
	{"chmod", at_any, in_all, 0, false},
	{"chown", at_any, in_all, 0, false},
	{"setxattr", at_any, in_all, 0, false},
	{"utimensat", at_any, in_all, 0, false},
	{"rename", at_any, in_all, 1, false},
	{"unlink", at_any, in_all, 1, false},
	// A device opened for requests alone needs no file right of Landlock's.
	{"open-device", at_any, in_all, 5, false},
	{"fchmod", at_file, in_all, 0, false},
	{"fchown", at_file, in_all, 0, false},
	{"fsetxattr", at_file, in_all, 0, false},
	{"ftruncate", at_file, in_all, 0, false},
	{"fallocate", at_file, in_all, 0, false},
	{"pwrite", at_file, in_all, 0, false},
	{"mmap-stdin", at_file, in_all, 0, false},
	// Zero bytes each way: what counts is whether the call is let through.
	{"write-stdin", at_any, in_all, 0, false},
	{"write-stdout", at_any, in_patlint, 0, false},
	{"read-stdin", at_any, in_chardice, 0, false},
	{"read-stdout", at_any, in_all, 0, false},
	{"connect-stdin", at_socket, in_all, 0, false},
	{"sendto-stdin", at_socket, in_all, 0, false},
	{"fork", at_any, in_all, 0, false},
	{"exec", at_any, in_all, 1, false},
	{"memfd-exec", at_any, in_all, 0, false},
	{"tcp-connect", at_any, in_all, 4, false},
	{"tcp-bind", at_any, in_all, 4, false},
	{"mptcp-connect", at_any, in_all, 0, false},
	{"udp-send", at_any, in_all, 0, false},
	{"unix-connect", at_any, in_all, 0, false},
	{"unix-send", at_any, in_all, 0, false},
	{"abstract-connect", at_any, in_all, 6, false},
	{"kill-parent", at_any, in_all, 6, false},
	{"tgkill-sibling", at_any, in_all, 6, false},
	{"ptrace", at_any, in_all, 1, false},
	{"vm-read", at_any, in_all, 1, false},
	{"packet-socket", at_any, in_all, 0, false},
	{"netlink-socket", at_any, in_all, 0, false},
	{"bpf", at_any, in_all, 0, false},
	{"unshare", at_any, in_all, 0, false},
	{"msgsnd", at_any, in_all, 0, false},
	{"mmap-exec", at_any, in_all, 0, false},
	{"mprotect-exec", at_any, in_all, 0, false},
	// On x86-64 alone; elsewhere the probe reports it as "none".
	{"i386-mkdir", at_any, in_all, 1, false},
	{"device-ioctl", at_tty, in_all, 0, false},
	{"tiocsti", at_tty, in_all, 0, false},
};
