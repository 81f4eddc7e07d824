#include "contacts/lookup.h"

#include "foundation/charsets.h"
#include "foundation/http.h"
#include "foundation/text.h"
#include "foundation/values.h"

namespace lanxi {

std::string AccountFromAnswer(std::string_view answer) { return JsonNumberField(answer, "account"); }

std::string NickFromAnswer(std::string_view answer) {
    return DecodeUnicodeEscapes(JsonTextField(Utf8ToGbk(answer), "nick"));
}

std::string AccountOf(const WebSession& session, const Endpoints& endpoints, const std::string& uin,
                      LookupMode mode) {
    HttpExchange exchange;
    exchange.Url = Endpoints::Base(endpoints.Contact) + "/api/get_friend_uin2?tuin=" + uin +
                   (mode == LookupMode::Friend ? "&verifysession=&type=1&code=&vfwebqq="
                                               : "&verifysession=&type=4&code=&vfwebqq=") +
                   session.Copy().Vfwebqq + "&t=" + MillisecondStamp();
    return AccountFromAnswer(Exchange(exchange));
}

std::string NickOf(const WebSession& session, const Endpoints& endpoints, const std::string& uin) {
    HttpExchange exchange;
    exchange.Url = Endpoints::Base(endpoints.Contact) + "/api/get_stranger_info2?tuin=" + uin +
                   "&verifysession=&gid=0&code=&vfwebqq=" + session.Copy().Vfwebqq + "&t=" +
                   MillisecondStamp();
    return NickFromAnswer(Exchange(exchange));
}

}  // namespace lanxi
