/* A delimited plugin: 倒过来[你好啊] is answered with 啊好你. */
#include <string.h>

#include "lanxi/plugin.h"

const char* info(void) {
    /* The end "]" makes this the delimited form: the text between the start and the end. */
    return "倒过来,1.0,岚汐示例,把方括号里的字倒过来说,倒过来[,文字,]";
}

const char* plugmain(const char* argument) {
    static char answer[LANXI_PLUGIN_MAX_ANSWER];
    size_t length = strlen(argument);
    size_t out = length;
    if (length >= sizeof answer) return NULL;
    answer[length] = '\0';
    /* Texts are GBK: a byte from 0x81 up starts a two-byte character, kept whole. */
    for (size_t i = 0; i < length;) {
        size_t width = ((unsigned char)argument[i] >= 0x81 && i + 1 < length) ? 2 : 1;
        out -= width;
        memcpy(answer + out, argument + i, width);
        i += width;
    }
    return answer;
}
