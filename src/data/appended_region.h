// Where a Linux launcher's payload region may lie: after the ELF file's own content, at a
// regionFileAlignment offset, ending where the trailer that names it begins. The launcher and the
// packer both decide by this one rule, so a file one of them takes the other takes too.
#pragma once

#include <cstdint>

enum class AppendedRegion { absent, found, damaged };

// Returns the end of the content an ELF file's headers describe (its headers, program and
// section header tables, every segment's and section's file bytes); 0 when they do not lie
// inside the length bytes of file.
uint64_t elfContentEnd(const unsigned char *file, uint64_t length);

// Reads the trailer at the end of file: absent when it carries no trailer signature; found, with
// *offset and *regionLength set, when it names a non-empty aligned region that starts at or after
// elfContentEnd and ends at the trailer; damaged otherwise.
AppendedRegion findAppendedRegion(const unsigned char *file, uint64_t length, uint64_t *offset, uint64_t *regionLength);
