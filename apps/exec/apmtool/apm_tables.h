// The application manager's EBCDIC table for the tool's own dump lines.
#pragma once

unsigned char apm_ebcdic_to_ascii(unsigned char c);
