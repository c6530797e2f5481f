/*
 * Builds the escaped copy in one pass, byte by byte, so an ampersand already part of an entity in
 * the input is escaped again.
 */
#include "xmltext.h"

namespace quarn::command {

std::string xmlescaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            case '\t': out += "&#9;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default:
                // Where char is signed, UTF-8 bytes from 0x80 up are negative; without the cast
                // they would compare below 0x20 and be replaced.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                    out += "&#xFFFD;";
                else
                    out += c;
        }
    }
    return out;
}

}  // namespace quarn::command
