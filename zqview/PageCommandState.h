#pragma once
// Asks a page for a command's state, its new item text and its new code,
// whichever of the two shapes of the page's state query the library has:
// the text as a pointer to the page's own, or copied into the caller's buffer.
#include "zqlink/applet/AppletInterfaces.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

namespace zqview {

template <class P, class = void>
struct TakesTextBuffer : std::false_type {};
template <class P>
struct TakesTextBuffer<P, std::void_t<decltype(std::declval<P&>().GetCommandState(
                              DWORD{}, static_cast<DWORD*>(nullptr), static_cast<char*>(nullptr), std::uint64_t{},
                              static_cast<LONG*>(nullptr)))>> : std::true_type {};

struct PageCommandState {
    DWORD state = 0;
    std::string text; // empty: the item keeps its text
    LONG newCode = -1;
};

template <class P = IAppletPage>
PageCommandState AskCommandState(P* page, DWORD command)
{
    PageCommandState answer;
    if constexpr (TakesTextBuffer<P>::value) {
        char buffer[256] = "";
        page->GetCommandState(command, &answer.state, buffer, sizeof buffer, &answer.newCode);
        buffer[sizeof buffer - 1] = '\0';
        answer.text = buffer;
    } else {
        const char* text = nullptr;
        page->GetCommandState(command, &answer.state, &text, &answer.newCode);
        answer.text = text ? text : "";
    }
    return answer;
}

// A page written against either shape: derive from PageStateAnswer<> and
// answer State; the override of the query is the one the interface has.
template <class I = IAppletPage, bool Buffer = TakesTextBuffer<I>::value>
struct PageStateAnswer;

template <class I>
struct PageStateAnswer<I, false> : I {
    virtual PageCommandState State(DWORD command) = 0;
    HRESULT GetCommandState(DWORD command, DWORD* state, const char** text, LONG* newCode) override
    {
        m_last = State(command);
        *state = m_last.state;
        *text = m_last.text.c_str();
        *newCode = m_last.newCode;
        return S_OK;
    }
    PageCommandState m_last;
};

template <class I>
struct PageStateAnswer<I, true> : I {
    virtual PageCommandState State(DWORD command) = 0;
    HRESULT GetCommandState(DWORD command, DWORD* state, char* buffer, std::uint64_t capacity,
                            LONG* newCode) override
    {
        const PageCommandState answer = State(command);
        *state = answer.state;
        *newCode = answer.newCode;
        if (buffer && capacity > 0 && answer.newCode != -1) {
            const std::size_t n = std::min<std::size_t>(answer.text.size(), static_cast<std::size_t>(capacity - 1));
            answer.text.copy(buffer, n);
            buffer[n] = '\0';
        }
        return S_OK;
    }
};

} // namespace zqview
