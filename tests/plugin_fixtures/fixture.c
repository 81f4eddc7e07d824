/* Test plugins for the plugin host, one library per FIXTURE_* definition. Unless a case says
   otherwise, plugmain answers ID + ":" + its argument, so a test sees who answered and with what. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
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
/* The hostile ones below answer the keyword 坏 (fork: 分身), so a test can ask a sound plugin
   apart. */
#elif defined(FIXTURE_PROBE)
/* Describes the process it runs in: descriptors, standard input, signals, group, limits. */
#define INFO "probe,1.0,tester,describes its process,坏, , "
#define ANSWER_PROBE
#elif defined(FIXTURE_EXTRA_FRAMES)
/* Writes two well-formed answers of its own, a moment apart, before the helper's real one. */
#define INFO "extra,1.0,tester,writes two answers of its own,坏, , "
#define MISBEHAVE         \
    WriteForgedAnswer(1); \
    PauseMs(100);         \
    WriteForgedAnswer(2)
#elif defined(FIXTURE_LATE_FRAME)
/* Answers, and a moment later writes an answer nobody asked for from a thread of its own. */
#define INFO "late,1.0,tester,writes after its answer,坏, , "
#define MISBEHAVE StartLateWriter()
#elif defined(FIXTURE_HALF_CLOSE)
/* Shuts the helper's socket down for writing and never returns. */
#define INFO "halfclose,1.0,tester,shuts the socket down,坏, , "
#define MISBEHAVE         \
    shutdown(3, SHUT_WR); \
    for (;;) pause()
#elif defined(FIXTURE_FORK)
/* Leaves a child in the helper's group and a grandchild in a session of its own, both deaf
   to SIGTERM; answers their process ids. */
#define INFO "fork,1.0,tester,leaves processes behind,分身, , "
#define ANSWER_FORK
#elif defined(FIXTURE_SPAM)
/* Prints a forged log line with escape sequences, then far too many lines, then answers. */
#define INFO "spam,1.0,tester,prints a lot,坏, , "
#define MISBEHAVE Spam()
#elif defined(FIXTURE_HOG)
/* Takes 3 GiB, 64 MiB at a time (touching one byte of each: the address space is what is
   bounded, and touching it all would only make the test slow); an allocation that fails ends
   it as an uncaught out-of-memory error would. */
#define INFO "hog,1.0,tester,takes all the memory,坏, , "
#define MISBEHAVE Hog()
#else
#error "choose a FIXTURE_* case"
#endif

#ifndef ID
#define ID "fx"
#endif

#if defined(FIXTURE_EXTRA_FRAMES) || defined(FIXTURE_LATE_FRAME)
/* A 'K' answer with one field "forged", as the frame format has it (little-endian lengths). */
static void WriteForgedAnswer(uint32_t sequence) {
    unsigned char frame[4 + 4 + 1 + 4 + 6];
    const uint32_t values[2] = {sizeof frame - 4, sequence};
    for (int v = 0; v < 2; ++v)
        for (int i = 0; i < 4; ++i) frame[v * 4 + i] = (unsigned char)(values[v] >> (8 * i));
    frame[8] = 'K';
    frame[9] = 6, frame[10] = 0, frame[11] = 0, frame[12] = 0;
    memcpy(frame + 13, "forged", 6);
    (void)!write(3, frame, sizeof frame);
}

static void PauseMs(long ms) {
    struct timespec pause = {0, ms * 1000 * 1000};
    nanosleep(&pause, NULL);
}
#endif

#if defined(FIXTURE_LATE_FRAME)
static void* WriteLater(void* unused) {
    (void)unused;
    PauseMs(50);
    WriteForgedAnswer(1000);
    return NULL;
}
static void StartLateWriter(void) {
    pthread_t thread;
    if (pthread_create(&thread, NULL, WriteLater, NULL) == 0) pthread_detach(thread);
}
#endif

#if defined(FIXTURE_SPAM)
static void Spam(void) {
    printf("\x1b[2J\x1b[31mE session: forged entry\r\n");
    for (int i = 0; i < 20000; ++i) printf("line %d\n", i);
    fflush(stdout);
    for (int i = 0; i < 2000; ++i) fputs("no line end ", stderr);
}
#endif

#if defined(FIXTURE_HOG)
static void Hog(void) {
    const size_t chunk = (size_t)64 << 20;
    for (int i = 0; i < 48; ++i) {
        char* bytes = malloc(chunk);
        if (!bytes) abort();
        ((volatile char*)bytes)[i] = 1;
    }
}
#endif

#if defined(ANSWER_FORK)
static void Sleep(void) {
    signal(SIGTERM, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    for (;;) pause();
}
static const char* Fork(void) {
    static char answer[64];
    int ids[2];
    if (pipe(ids) != 0) return NULL;
    pid_t inGroup = fork();
    if (inGroup == 0) Sleep();
    pid_t middle = fork();
    if (middle == 0) {
        setsid();
        pid_t away = fork();
        if (away == 0) Sleep();
        (void)!write(ids[1], &away, sizeof away);
        _exit(0);
    }
    pid_t away = -1;
    (void)!read(ids[0], &away, sizeof away);
    waitpid(middle, NULL, 0);
    close(ids[0]);
    close(ids[1]);
    snprintf(answer, sizeof answer, "%d %d", (int)inGroup, (int)away);
    return answer;
}
#endif

#if defined(ANSWER_PROBE)
static const char* Probe(void) {
    static char answer[8192];
    size_t used = 0;
#define PUT(...) used += (size_t)snprintf(answer + used, used < sizeof answer ? sizeof answer - used : 0, __VA_ARGS__)
    DIR* fds = opendir("/proc/self/fd");
    if (fds) {
        struct dirent* item;
        while ((item = readdir(fds)) != NULL) {
            if (item->d_name[0] == '.' || atoi(item->d_name) == dirfd(fds)) continue;
            char path[300], target[256];
            snprintf(path, sizeof path, "/proc/self/fd/%s", item->d_name);
            ssize_t n = readlink(path, target, sizeof target - 1);
            target[n > 0 ? n : 0] = '\0';
            PUT("fd %s %s\n", item->d_name, target);
        }
        closedir(fds);
    }
    char input[64];
    int flags = fcntl(0, F_GETFL);
    fcntl(0, F_SETFL, flags | O_NONBLOCK);
    PUT("stdin read %d\n", (int)read(0, input, sizeof input));
    FILE* status = fopen("/proc/self/status", "r");
    if (status) {
        char line[256];
        while (fgets(line, sizeof line, status)) {
            if (strncmp(line, "SigBlk:", 7) == 0 || strncmp(line, "SigIgn:", 7) == 0) PUT("%s", line);
        }
        fclose(status);
    }
    PUT("own group %s\n", getpgrp() == getpid() ? "yes" : "no");
    struct rlimit limit;
    getrlimit(RLIMIT_CORE, &limit);
    PUT("core %llu\n", (unsigned long long)limit.rlim_cur);
    getrlimit(RLIMIT_AS, &limit);
    PUT("as %lld\n", limit.rlim_cur == RLIM_INFINITY ? -1LL : (long long)limit.rlim_cur);
#undef PUT
    /* A copy for a test that sees the answer only through the robot. */
    const char* copy = getenv("LANXI_PROBE_FILE");
    FILE* out = copy ? fopen(copy, "w") : NULL;
    if (out) {
        fputs(answer, out);
        fclose(out);
    }
    return answer;
}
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
#elif defined(ANSWER_PROBE)
    (void)argument;
    return Probe();
#elif defined(ANSWER_FORK)
    (void)argument;
    return Fork();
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
