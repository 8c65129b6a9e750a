/* Which of two valid NOR copies is current, by their flag bytes: the rule
 * the store loads by (firmware_env/copies.cpp), kept here in C for the
 * floors so that a floor reads the copy the commands read. */
#pragma once

enum { floor_flag_active = 1, floor_flag_obsolete = 0, floor_flag_erased = 0xFF };

/* 1 when copy 1 is current: it is active where copy 0 is obsolete, or its
 * flag alone is erased; copy 0 in every other case, equal flags included. */
static inline int floor_current_of_flags(unsigned char flag0, unsigned char flag1)
{
    if (flag0 == floor_flag_obsolete && flag1 == floor_flag_active)
        return 1;
    return flag1 == floor_flag_erased && flag0 != floor_flag_erased;
}
