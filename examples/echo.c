/* A rest-of-text plugin: 复读 followed by anything is answered with that text. */
#include <stdio.h>

#include "lanxi/plugin.h"

const char* info(void) {
    /* A hint and an end of " ": the rest-of-text form, the argument runs to the message's end. */
    return "复读机,1.0,岚汐示例,把你说的话再说一遍,复读,内容, ";
}

const char* plugmain(const char* argument) {
    static char answer[LANXI_PLUGIN_MAX_ANSWER];
    if (argument[0] == '\0') return NULL; /* nothing to repeat: let the next plugin answer */
    snprintf(answer, sizeof answer, "复读：%s", argument);
    return answer;
}
