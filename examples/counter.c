/* A plugin with state: it counts how often it was asked. The count lives as long as the
   library stays loaded. */
#include <stdio.h>

#include "lanxi/plugin.h"

static unsigned long calls;

const char* info(void) {
    return "计数器,1.0,岚汐示例,数一数叫了我几次,计数, , ";
}

const char* plugmain(const char* argument) {
    static char answer[64];
    (void)argument;
    ++calls;
    snprintf(answer, sizeof answer, "这是第%lu次", calls);
    return answer;
}
