/* A keyword plugin: any message containing 报时 is answered with the local time. */
#include <stdio.h>
#include <time.h>

#include "lanxi/plugin.h"

const char* info(void) {
    /* hint " " and end " ": the keyword form, called with an empty argument. */
    return "报时,1.0,岚汐示例,告诉你现在几点,报时, , ";
}

const char* plugmain(const char* argument) {
    static char answer[64];
    time_t now = time(NULL);
    struct tm local;
    (void)argument;
    localtime_r(&now, &local);
    strftime(answer, sizeof answer, "现在是%H:%M:%S", &local);
    return answer;
}
