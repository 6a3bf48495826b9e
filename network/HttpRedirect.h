#pragma once

#include "network/HttpMessage.h"

namespace network
{
/** Whether `reply`, whose head is complete, is a redirect that `request` follows with
    `hopsLeft` more hops allowed; when it is, `next` becomes the request to send. 301, 302 and
    303 become a GET (a HEAD stays one) without body or body headers; 307 and 308 keep the
    method, and a body goes only to the same scheme, host and port. */
bool followsRedirect (const HttpRequest& request, const HttpReply& reply, int hopsLeft, HttpRequest& next);
} // namespace network
