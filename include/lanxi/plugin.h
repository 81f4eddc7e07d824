/*
 * The plugin kit of the lanxi chat robot: the whole contract between the robot and a plugin.
 *
 * A plugin is a shared library named NAME.zrp.so placed in the robot's plugin/ folder. It
 * exports two C functions, `info` and `plugmain`, declared below. Include this header in the
 * plugin's source and define both; nothing else of the robot is needed to build a plugin.
 *
 * Texts. Every text that crosses the contract is a NUL-terminated string of GBK bytes (the
 * robot keeps all its texts in GBK). A plugin built from UTF-8 sources can have its Chinese
 * literals compiled to GBK with  -finput-charset=UTF-8 -fexec-charset=GBK  (gcc).
 *
 * info(): the plugin's description, seven fields separated by commas, no quoting:
 *     name,version,author,description,triggerStart,triggerHint,triggerEnd
 * Fields are not trimmed (a single space is a valid field). Fields 1 to 6 must not be empty;
 * the seventh may be. A text with any other number of fields is rejected and the plugin is not
 * listed. A trailing comma ends an empty piece that is dropped, so "a,b,c,d,e,f," has six
 * fields and "a,b,c,d,e,f,," has seven (the last one empty).
 *
 * The trigger decides when plugmain is called and with what argument (letters compare without
 * regard to case; a match never starts inside a double-byte character):
 *   keyword       hint " " and end " ": called with "" when the message contains triggerStart.
 *   delimited     end other than " ": called with the text between triggerStart and the next
 *                 triggerEnd, only when that text is not empty (an empty end: never called).
 *   rest of text  hint other than " ", end " ": called when the message contains triggerStart,
 *                 with the text after it up to the next double quote (the message text the
 *                 robot sees ends in one); this argument may be "".
 * The robot's help lines show each enabled plugin as
 *     "发送：" triggerStart triggerHint triggerEnd " 作用：" description
 *
 * plugmain(argument): the answer to send back, or NULL / "" for none, in which case the robot
 * asks the next enabled plugin and then its keyword library. Enabled plugins are asked in the
 * order of their file names, the first non-empty answer wins.
 *
 * Ownership and lifetime. The argument belongs to the robot and is valid only during the call;
 * copy what you keep. The returned text belongs to the plugin: the robot copies it at once and
 * never frees it, so returning a string literal or a static buffer that the next call
 * overwrites is right; it must stay valid until the function returns to the robot. Texts
 * longer than LANXI_PLUGIN_MAX_INFO / LANXI_PLUGIN_MAX_ANSWER bytes are refused (the info text
 * rejects the plugin, an answer counts as no answer).
 *
 * Threads. The robot never calls into one plugin from two threads at once, nor while another
 * call into it runs: info is called when the plugin list is scanned (the interface thread),
 * plugmain on the thread that handles incoming messages; plain static state needs no lock.
 * A call blocks the robot's message handling until it returns, so keep it short.
 *
 * State. A loaded plugin stays loaded, so static variables keep their values between calls.
 * The robot keeps at most 20 plugin libraries loaded; when it needs another it unloads the one
 * loaded first, which is loaded again (with fresh state) when next needed. Write plugins in C,
 * or in C++ built with -fno-gnu-unique, so that unloading really happens.
 *
 * Do not throw C++ exceptions or call exit() from either function.
 */
#ifndef LANXI_PLUGIN_H
#define LANXI_PLUGIN_H

#define LANXI_PLUGIN_MAX_INFO 4096
#define LANXI_PLUGIN_MAX_ANSWER 65536

#if defined(__GNUC__)
#define LANXI_PLUGIN_EXPORT __attribute__((visibility("default")))
#else
#define LANXI_PLUGIN_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The seven comma-separated fields described above. */
LANXI_PLUGIN_EXPORT const char* info(void);

/* The answer for one message whose trigger this plugin met. */
LANXI_PLUGIN_EXPORT const char* plugmain(const char* argument);

#ifdef __cplusplus
}
#endif

#endif /* LANXI_PLUGIN_H */
