/* Test plugins for the plugin host, one library per FIXTURE_* definition. Unless a case says
   otherwise, plugmain answers ID + ":" + its argument, so a test sees who answered and with what. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "lanxi/plugin.h"

#if defined(FIXTURE_SIX)
#define INFO "six,1.0,tester,six fields,six, "
#elif defined(FIXTURE_SEVEN)
#define INFO "seven,1.0,tester,seven fields,seven, , "
#elif defined(FIXTURE_EIGHT)
#define INFO "eight,1.0,tester,eight fields,eight, , ,extra"
#elif defined(FIXTURE_TRAILING_COMMA)
#define INFO "trail,1.0,tester,six and a comma,trail, ,"
#elif defined(FIXTURE_EMPTY_NAME)
#define INFO ",1.0,tester,no name,noname, , "
#elif defined(FIXTURE_EMPTY_HINT)
#define INFO "nohint,1.0,tester,no hint,nohint,, "
#elif defined(FIXTURE_EMPTY_END)
#define INFO "noend,1.0,tester,empty seventh field,<,x,,"
#elif defined(FIXTURE_SPACES)
#define INFO " spaced,1.0 , tester,keeps spaces , sp, , "
#elif defined(FIXTURE_KEYWORD)
#define INFO "weather,1.0,tester,查询天气,天气, , "
#define ID "kw"
#elif defined(FIXTURE_DELIMITED)
#define INFO "brackets,1.0,tester,between brackets,[,text,]"
#define ID "dl"
#elif defined(FIXTURE_REST)
#define INFO "translate,1.0,tester,翻译一段话,翻译,内容, "
#define ID "rt"
#elif defined(FIXTURE_SECOND_KEYWORD)
#define INFO "weather2,1.0,tester,also weather,天气, , "
#define ID "kw2"
#elif defined(FIXTURE_NULL_ANSWER)
#define INFO "silent,1.0,tester,answers null,天气, , "
#define ANSWER_NULL
#elif defined(FIXTURE_EMPTY_ANSWER)
#define INFO "empty,1.0,tester,answers empty,天气, , "
#define ANSWER_EMPTY
#elif defined(FIXTURE_HUGE_ANSWER)
#define INFO "huge,1.0,tester,answers too much,天气, , "
#define ANSWER_HUGE
#elif defined(FIXTURE_NULL_INFO)
#define INFO_NULL
#elif defined(FIXTURE_HUGE_INFO)
#define INFO_HUGE
#elif defined(FIXTURE_NO_INFO)
#define NO_INFO
#elif defined(FIXTURE_NO_MAIN)
#define INFO "nomain,1.0,tester,no plugmain,天气, , "
#define NO_MAIN
#elif defined(FIXTURE_CRASH)
#define INFO "crash,1.0,tester,dereferences null,天气, , "
#define MISBEHAVE *(volatile int*)0 = 1
#elif defined(FIXTURE_ABORT)
#define INFO "abort,1.0,tester,aborts,天气, , "
#define MISBEHAVE abort()
#elif defined(FIXTURE_EXIT)
#define INFO "exit,1.0,tester,exits,天气, , "
#define MISBEHAVE exit(3)
#elif defined(FIXTURE_HANG)
#define INFO "hang,1.0,tester,never answers,天气, , "
#define MISBEHAVE for (;;) pause()
#elif defined(FIXTURE_SCRIBBLE)
/* Writes a frame-looking mess onto the helper's socket, then answers normally. */
#define INFO "scribble,1.0,tester,writes garbage to fd 3,天气, , "
#define MISBEHAVE (void)!write(3, "\xff\xff\xff\x7fjunk", 8)
#elif defined(FIXTURE_CRASH_INFO)
#define INFO_CRASH
#else
#error "choose a FIXTURE_* case"
#endif

#ifndef ID
#define ID "fx"
#endif

#ifndef NO_INFO
const char* info(void) {
#if defined(INFO_NULL)
    return NULL;
#elif defined(INFO_CRASH)
    raise(SIGSEGV);
    return NULL;
#elif defined(INFO_HUGE)
    /* Seven sound fields, but longer than the host accepts. */
    static char text[LANXI_PLUGIN_MAX_INFO + 100];
    memset(text, 'x', sizeof text - 1);
    memcpy(text, "huge,1,a,d,s, , ", 16);
    text[sizeof text - 1] = '\0';
    return text;
#else
    return INFO;
#endif
}
#endif

#ifndef NO_MAIN
const char* plugmain(const char* argument) {
#if defined(ANSWER_NULL)
    (void)argument;
    return NULL;
#elif defined(ANSWER_EMPTY)
    (void)argument;
    return "";
#elif defined(ANSWER_HUGE)
    static char text[LANXI_PLUGIN_MAX_ANSWER + 100];
    (void)argument;
    memset(text, 'y', sizeof text - 1);
    text[sizeof text - 1] = '\0';
    return text;
#else
#ifdef MISBEHAVE
    MISBEHAVE;
#endif
    static char answer[1024];
    snprintf(answer, sizeof answer, "%s:%s", ID, argument);
    return answer;
#endif
}
#endif
