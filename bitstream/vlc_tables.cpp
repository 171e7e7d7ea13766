/*
 * Expands both coefficient lists into signed lookup tables at compile time.
 */
#include "bitstream/vlc_tables.h"

constinit const dct_code_table dct_codes_table_zero = make_dct_code_table(dct_table_zero);
constinit const dct_code_table dct_codes_table_one = make_dct_code_table(dct_table_one);
