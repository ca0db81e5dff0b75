/*
 * Implements a counted, copy-on-write character string, its substring views and the per-thread
 * block cache its storage comes from. A string holds only a pointer to its text; the header in
 * front of the text carries the holder count, length, capacity and room. Insert, Remove, Replace
 * and Prepend end in ReplaceChars, which edits a private representation in place and otherwise
 * builds a new one and installs it through Take. Code that writes through data_ must own the
 * representation first, because other strings, or the static null representation behind empty
 * strings, may share it. Views keep a pointer to their string and a range, not a text.
 */
#include "foundation/FNCString.h"

#include "foundation/FNBufferGrowth.h"
#include "foundation/FNLibraryMutex.h"
#include "foundation/FNxmsg.h"
#include "foundation/LocaleSnapshot.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <malloc.h>
#include <new>
#include <ostream>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

FNStringRep* NullRep()
{
    return &fn_detail::nullRep.rep;
}

// Short names for the shared tunables. They are atomics, so one thread may set them while others
// build strings; a change affects later allocations and leaves existing bodies as they are.
std::atomic<FNSize>& gInitialCapacity = fn_detail::stringInitialCapacity;
std::atomic<FNSize>& gResizeIncrement = fn_detail::stringResizeIncrement;
std::atomic<FNSize>& gMaxWaste = fn_detail::stringMaxWaste;


[[noreturn]] void RaiseOverflow(std::size_t wanted)
{
    (void)wanted;
    LibraryThrow(FNxmsg(FormatLibraryMessage(FNCoreMsg::Ovflow(), 0, "", unsigned(FN_MAX_LENGTH))));
}

// Header, characters and one byte for the terminator. BlockSize(0) is therefore the part of a
// block that cannot hold text.
std::size_t BlockSize(std::size_t capacity)
{
    return sizeof(FNStringRep) + capacity + 1;
}

// The characters a representation's block can hold.
FNSize RoomOf(FNStringRep* rep, std::size_t capacity)
{
    // The heap may give more than was asked for, and the excess counts as room. The clamp keeps
    // the room at no less than the promised capacity and within FN_MAX_LENGTH.
    const std::size_t usable = malloc_usable_size(rep);
    const std::size_t room = usable > sizeof(FNStringRep) + 1 ? usable - sizeof(FNStringRep) - 1 : 0;
    return FNSize(std::clamp<std::size_t>(room, capacity, FN_MAX_LENGTH));
}

// ---- bodies ----------------------------------------------------------------
//
// The block of a representation (its body) of up to 512 bytes is taken in one
// of five sizes, 32 to 512 bytes, from a cache of the calling thread. A body
// that is let go goes back to the cache of the thread that lets it go, up to
// kCachedPerSize bodies of each size, and to the heap beyond. Every cached
// body is a plain heap block at least as large as its size (a body the heap
// enlarged or shrank is cached under the largest size it holds), so a body
// may be let go on another thread than the one that took it. A thread that
// ends gives its cache back to the heap; a body let go after that, by the
// thread's last destructors, goes to the heap directly.

constexpr std::size_t kSmallestBody = 32;
constexpr int kBodySizes = 5;
constexpr std::size_t kLargestBody = kSmallestBody << (kBodySizes - 1);
// With all five lists full a thread keeps 16 * (32 + 64 + 128 + 256 + 512) = 15872 bytes by
// nominal size; bodies the heap made larger can add to that.
constexpr unsigned kCachedPerSize = 16;

// The link of a cached body lies in the first bytes of the block itself, over the old header, so
// the cache needs no memory of its own per body.
struct CachedBody {
    CachedBody* next;
};

// heads[i] starts a last-in, first-out list of bodies of at least 32 << i bytes, and counts[i] is
// its length. The two must change together, or the limit per size no longer holds. Only the owning
// thread touches them, so no lock is needed.
struct BodyCache {
    CachedBody* heads[kBodySizes];
    unsigned counts[kBodySizes];
    bool closerArmed; // the thread's closer will empty the cache at its end
    bool closed;      // the thread is ending: bodies go to the heap
};

// Trivially constructed and destroyed: used without a guard on every thread.
// The library is loaded with the programs that link it, so its few bytes of
// thread storage sit in the threads' static block and are found from the
// thread pointer directly, not through a call each time.
constinit thread_local BodyCache t_bodies __attribute__((tls_model("initial-exec"))){};

// A cached body is out of bounds for the address sanitizer but for its link.
void PoisonCached(CachedBody* body, std::size_t size)
{
#if defined(__SANITIZE_ADDRESS__)
    // The first bytes stay readable because the list is walked through the link stored there.
    ASAN_POISON_MEMORY_REGION(reinterpret_cast<char*>(body) + sizeof(CachedBody), size - sizeof(CachedBody));
#else
    (void)body;
    (void)size;
#endif
}

void UnpoisonCached(CachedBody* body, std::size_t size)
{
#if defined(__SANITIZE_ADDRESS__)
    // Must run before the body is reused or freed, so that the whole nominal size is accessible
    // again.
    ASAN_UNPOISON_MEMORY_REGION(body, size);
#else
    (void)body;
    (void)size;
#endif
}

// Its destructor is the only way the cache of an ending thread gets back to the heap; BodyCache
// itself has none, so that it can be used without a guard.
struct BodyCacheCloser {
    bool armed = false;
    ~BodyCacheCloser()
    {
        BodyCache& cache = t_bodies;
        // Set before the lists are emptied and never reset: a string destroyed later on this
        // thread would otherwise refill a cache that nobody empties again.
        cache.closed = true;
        for (int i = 0; i < kBodySizes; ++i) {
            while (CachedBody* body = cache.heads[i]) {
                UnpoisonCached(body, kSmallestBody << i);
                // The next link is read before the free, since it lies inside the block being
                // freed.
                cache.heads[i] = body->next;
                std::free(body);
            }
            cache.counts[i] = 0;
        }
    }
};

thread_local BodyCacheCloser t_closer;

// The size index of a new body of `block` bytes (at most kLargestBody).
int BodySizeFor(std::size_t block)
{
    // Rounds up to the size that holds the block: 33 to 64 bytes give 6 - 5 = 1, the 64-byte size,
    // and 65 gives 7 - 5 = 2, the 128-byte size. Subtracting 1 first keeps an exact power of two
    // in its own size instead of the next one.
    return block <= kSmallestBody ? 0 : int(std::bit_width(block - 1)) - int(std::bit_width(kSmallestBody - 1));
}

// A block for a representation of the given capacity, with its room set.
FNStringRep* NewBody(std::size_t capacity)
{
    const std::size_t block = BlockSize(capacity);
    if (block <= kLargestBody) {
        const int i = block <= kSmallestBody ? 0 : BodySizeFor(block);
        // The whole nominal size is taken, not just the block asked for, so that the body can
        // later serve any request of this size.
        const std::size_t size = kSmallestBody << i;
        BodyCache& cache = t_bodies;
        void* p;
        if (CachedBody* body = cache.heads[i]) {
            UnpoisonCached(body, size);
            cache.heads[i] = body->next;
            --cache.counts[i];
            p = body;
        } else {
            p = std::malloc(size);
            if (!p)
                throw std::bad_alloc();
        }
        auto* rep = static_cast<FNStringRep*>(p);
        // BlockSize(room) now gives back exactly the nominal size, from which DeleteBody finds the
        // same list again. Only the room is set here; the caller must fill in the holder count,
        // capacity, length and terminator, which are leftover bytes.
        rep->room = FNSize(size - BlockSize(0));
        return rep;
    }
    auto* rep = static_cast<FNStringRep*>(std::malloc(block));
    if (!rep)
        throw std::bad_alloc();
    rep->room = RoomOf(rep, capacity);
    return rep;
}

// The first body a thread caches arms the closer that empties its cache when
// the thread ends.
[[gnu::noinline]] void ArmCloser()
{
    // Using the thread-local closer is what creates it on this thread and registers its
    // destructor. The flag in the cache then spares later calls this step.
    t_closer.armed = true;
    t_bodies.closerArmed = true;
}

// Lets a body go: into the cache when it holds one of the sizes and the cache
// has space, else to the heap.
inline void DeleteBody(FNStringRep* rep)
{
    const std::size_t block = BlockSize(rep->room);
    // Rounds down, unlike BodySizeFor, because a cached body must hold the full size of its list:
    // 100 bytes give 7 - 6 = 1 and go under 64. Below 32 bytes the index is negative and from 1024
    // bytes it is 5 or more; both go to the heap.
    const int i = int(std::bit_width(block)) - int(std::bit_width(kSmallestBody));
    BodyCache& cache = t_bodies;
    if (i >= 0 && i < kBodySizes && cache.counts[i] < kCachedPerSize && !cache.closed) {
        if (!cache.closerArmed) [[unlikely]]
            ArmCloser();
        auto* body = reinterpret_cast<CachedBody*>(rep);
        // From here the old header is overwritten, so nothing of the representation may be read
        // afterwards.
        body->next = cache.heads[i];
        cache.heads[i] = body;
        ++cache.counts[i];
        PoisonCached(body, kSmallestBody << i);
        return;
    }
    std::free(rep);
}

// A representation of the given capacity and length; the caller fills the
// text. Capacity and length 0 share the null representation.
FNStringRep* StringRepAlloc(std::size_t capacity, std::size_t length)
{
    // Only this pair gives the null representation. A capacity above 0 with length 0 gets a real
    // body that the string may write into.
    if (capacity == 0 && length == 0)
        return NullRep();
    // A length above the capacity is refused in the same way, as its text and terminator would not
    // fit the block.
    if (capacity > FN_MAX_LENGTH || length > capacity)
        RaiseOverflow(std::max(capacity, length));
    FNStringRep* rep = NewBody(capacity);
    // A count of 0 means one holder: the string about to take the representation.
    rep->refs = 0;
    rep->capacity = FNSize(capacity);
    rep->length = FNSize(length);
    rep->Text()[length] = '\0';
    return rep;
}

// Gives a private representation a new capacity; the text up to
// min(length, capacity) is kept. A growing body moves to the next of the
// cached sizes or, beyond them, is enlarged at least twofold underneath, so a
// string that grows by many small appends moves rarely; the capacity the
// string shows is the one asked for.
FNStringRep* ResizeRep(FNStringRep* rep, std::size_t capacity)
{
    if (capacity > FN_MAX_LENGTH)
        RaiseOverflow(capacity);
    const std::size_t block = BlockSize(capacity);
    FNStringRep* r = rep;
    if (capacity > rep->capacity) {
        // Room can exceed the capacity the string shows, so growth often needs no new block, only
        // a larger stated capacity.
        const std::size_t usable = BlockSize(rep->room);
        if (block <= usable) {
            r->capacity = FNSize(capacity);
            return r;
        }
        // A cached size is changed by taking another body and letting the old one go, which keeps
        // both in the lists instead of calling realloc.
        if (block <= kLargestBody) {
            r = NewBody(capacity);
            r->refs = 0;
            r->length = rep->length;
            // The extra byte carries the terminator along with the text.
            std::memcpy(r->Text(), rep->Text(), std::size_t(rep->length) + 1);
            DeleteBody(rep);
            r->capacity = FNSize(capacity);
            return r;
        }
        // With 600 usable bytes and 610 needed, 1200 are requested. If the heap refuses, the exact
        // 610 are tried; a failed realloc leaves the old block intact, so the second attempt still
        // has the text.
        std::size_t grown = std::max(block, 2 * usable);
        r = static_cast<FNStringRep*>(std::realloc(rep, grown));
        if (!r)
            r = static_cast<FNStringRep*>(std::realloc(rep, grown = block));
    } else if (BlockSize(rep->room) <= std::max<std::size_t>(2 * block, block + 256)) {
        // Shrinking within a block at most twice the size needed (or less
        // than 256 bytes over it): the block stays and keeps its room.
        r->capacity = FNSize(capacity);
        if (r->length > capacity) {
            r->length = FNSize(capacity);
            r->Text()[capacity] = '\0';
        }
        return r;
    } else {
        // Reached when the block is far too large: for 100 bytes needed the limit is 356, for 300
        // it is 600. Blocks over the limit are handed to the heap to be cut.
        r = static_cast<FNStringRep*>(std::realloc(rep, block));
    }
    if (!r)
        throw std::bad_alloc();
    r->capacity = FNSize(capacity);
    // The heap decides the real size of the block, so the room is measured again after each
    // realloc; a stale value would mislead both later growth and DeleteBody.
    r->room = RoomOf(r, capacity);
    if (r->length > capacity) {
        r->length = FNSize(capacity);
        r->Text()[capacity] = '\0';
    }
    return r;
}

[[noreturn]] void RaiseSubString(std::size_t start, std::size_t extent, FNSize length)
{
    // The cast to int lets the message format take the start; the extent and length follow in the
    // order the message expects them.
    LibraryThrow(FNBoundsErr(FormatLibraryMessage(FNLibMsg::SubString(), int(start), unsigned(extent),
                                                  unsigned(length))));
}

void CheckIndex(std::size_t i, FNSize count)
{
    if (i >= count) {
        // An index too large for FNSize is reported as FN_NPOS, because plain narrowing could show
        // a small, valid-looking number.
        const FNSize idx = i >= FN_NPOS ? FN_NPOS : FNSize(i);
        FNThrowIndexError(idx, count);
    }
}

FNSize Pos(std::size_t p)
{
    // Same narrowing rule as in CheckIndex, for a position that is about to be reported.
    return p >= FN_NPOS ? FN_NPOS : FNSize(p);
}

int Lower(char c)
{
    // The C character functions accept only unsigned char values and EOF; a plain negative char
    // would be outside their domain.
    return std::tolower(static_cast<unsigned char>(c));
}

char LowerChar(char c)
{
    return static_cast<char>(Lower(c));
}

} // namespace

constinit fn_detail::NullRepStorage fn_detail::nullRep{};

void fn_detail::FreeRep(FNStringRep* rep)
{
    // The null representation is a static object, so it must never reach the cache or the heap,
    // however often its users let it go.
    if (rep != NullRep())
        DeleteBody(rep);
}

// ---- tunables -------------------------------------------------------------

FNSize FNCString::InitialCapacity(FNSize n) { return gInitialCapacity.exchange(n); }
// A step of 0 becomes 1, since ReadToken adds this value to a full buffer and must gain at least
// one character of space. Like the other two setters, it returns the previous value.
FNSize FNCString::ResizeIncrement(FNSize n) { return gResizeIncrement.exchange(n ? n : 1); }
FNSize FNCString::MaxWaste(FNSize n) { return gMaxWaste.exchange(n); }

FNSize FNCString::AdjustCapacity(std::size_t n)
{
    // The length itself is checked before rounding. The rounded capacity is then only cut to the
    // maximum, so a text just under the limit is still accepted.
    if (n > FN_MAX_LENGTH)
        RaiseOverflow(n);
    return FNSize(std::min<std::uint64_t>(AdjustedCapacity(n), FN_MAX_LENGTH));
}

// ---- construction ---------------------------------------------------------

FNCString::FNCString(const char* s)
{
    // A null pointer counts as the empty text and ends in the shared null representation. The
    // capacity is exactly the length, without rounding.
    const std::size_t n = s ? std::strlen(s) : 0;
    FNStringRep* rep = StringRepAlloc(n, n);
    if (n)
        std::memcpy(rep->Text(), s, n);
    data_ = rep->Text();
}

FNCString::FNCString(const char* s, std::size_t n)
{
    if (!s)
        n = 0;
    FNStringRep* rep = StringRepAlloc(n, n);
    if (n)
        std::memcpy(rep->Text(), s, n);
    data_ = rep->Text();
}

FNCString::FNCString(char c)
{
    // The capacity is at least 1 even when the initial capacity is set to 0; StringRepAlloc would
    // refuse length 1 in capacity 0.
    FNStringRep* rep = StringRepAlloc(std::max<FNSize>(InitialCapacity(), 1), 1);
    rep->Text()[0] = c;
    data_ = rep->Text();
}

FNCString::FNCString(char c, std::size_t n)
{
    FNStringRep* rep = StringRepAlloc(n, n);
    if (n)
        std::memset(rep->Text(), c, n);
    data_ = rep->Text();
}

FNCString::FNCString(FNCapacity cap)
{
    data_ = StringRepAlloc(cap.n, 0)->Text();
}

FNCString::FNCString(const FNCSubString& sub)
{
    const std::size_t n = sub.IsNull() ? 0 : sub.Length();
    // A null or empty view gives the shared null representation instead of a body of the adjusted
    // capacity. The text is copied, so the new string does not depend on the viewed one.
    FNStringRep* rep = n ? StringRepAlloc(AdjustCapacity(n), n) : StringRepAlloc(0, 0);
    if (n)
        std::memcpy(rep->Text(), sub.Data(), n);
    data_ = rep->Text();
}

FNCString::FNCString(const char* a, std::size_t na, const char* b, std::size_t nb)
{
    if (!a)
        na = 0;
    if (!b)
        nb = 0;
    // Serves the + operators: both parts are copied into one body sized for their sum, so no
    // intermediate string is built. Zeros inside either part are kept.
    const std::size_t n = na + nb;
    FNStringRep* rep = n ? StringRepAlloc(AdjustCapacity(n), n) : StringRepAlloc(0, 0);
    if (na)
        std::memcpy(rep->Text(), a, na);
    if (nb)
        std::memcpy(rep->Text() + na, b, nb);
    data_ = rep->Text();
}

FNCString::FNCString(FNCString&& other) noexcept
    : data_(other.data_)
{
    // The moved-from string is left empty.
    other.data_ = NullRep()->Text();
}

FNCString& FNCString::operator=(FNCString&& other) noexcept
{
    // The swap passes our old text to the other string, which lets it go when it is destroyed or
    // assigned.
    if (this != &other)
        std::swap(data_, other.data_);
    return *this;
}

FNCString& FNCString::operator=(const char* s)
{
    if (!s || !*s) {
        // A private body is emptied in place and keeps its capacity for the next text; a shared
        // one is exchanged for the null representation, so that the other holders keep their text.
        if (IsPrivate()) {
            Rep()->length = 0;
            data_[0] = '\0';
        } else if (!IsSharedNull()) {
            Take(StringRepAlloc(0, 0));
        }
        return *this;
    }
    // The source may point into this string's own text; ReplaceChars recognises that case.
    return ReplaceChars(0, Length(), s, std::strlen(s));
}

FNCString FNCString::DeepCopy() const
{
    // Copies the characters even when the text could be shared, and the new capacity is the bare
    // length.
    const FNSize n = Length();
    FNStringRep* rep = StringRepAlloc(n, n);
    if (n)
        std::memcpy(rep->Text(), data_, n);
    return FNCString(rep);
}

// ---- representation management ---------------------------------------------

bool FNCString::IsPrivate() const
{
    const FNStringRep* rep = Rep();
    // The null representation is never private, whatever its count, so each edit that asks here
    // first leaves it unwritten.
    return rep->Holders() == 0 && rep != NullRep();
}

void FNCString::Take(FNStringRep* rep)
{
    // The old representation goes last. A caller that copies from the old text must finish before
    // calling, because this may free it.
    FNStringRep* old = Rep();
    data_ = rep->Text();
    fn_detail::DropRef(old);
}

void FNCString::MakePrivate()
{
    // The shared null representation stays shared: with length 0 there is no character to write. A
    // caller that wants to add text must allocate through Reallocate or StringRepAlloc.
    if (IsPrivate() || IsSharedNull())
        return;
    const FNSize n = Length();
    FNStringRep* rep = StringRepAlloc(n, n);
    if (n)
        std::memcpy(rep->Text(), data_, n);
    Take(rep);
}

void FNCString::Reallocate(std::size_t capacity)
{
    // ResizeRep may move or free the block, which is allowed only while no other string holds it.
    // A shared text is copied instead, cut to the new capacity if that is smaller.
    if (IsPrivate()) {
        data_ = ResizeRep(Rep(), capacity)->Text();
        return;
    }
    const std::size_t keep = std::min<std::size_t>(Length(), capacity);
    FNStringRep* rep = StringRepAlloc(capacity, keep);
    if (keep)
        std::memcpy(rep->Text(), data_, keep);
    Take(rep);
}

void FNCString::AssureCapacity(std::size_t n)
{
    // Afterwards the string may be written up to n characters. Pass the full length needed: for a
    // shared text Reallocate keeps no more than n characters, so a smaller n would cut it.
    if (!IsPrivate() || Capacity() < n)
        Reallocate(n);
}

void FNCString::TrimWaste()
{
    // The null representation must not be written, not even with its terminator.
    if (IsSharedNull())
        return;
    // The stream readers raise the length without writing a terminator and rely on this line to
    // close the text.
    data_[Length()] = '\0';
    if (Capacity() - Length() > MaxWaste()) {
        const FNSize adj = AdjustCapacity(Length());
        // Rounding may lead back to the present capacity, and then a reallocation would gain
        // nothing.
        if (adj != Capacity())
            Reallocate(adj);
    }
}

FNSize FNCString::Capacity(std::size_t n)
{
    // A request at or below the length is ignored, so this call never cuts text. One between the
    // length and the capacity does shrink the capacity.
    if (n > Length() && n != Capacity())
        Reallocate(n);
    return Capacity();
}

// ---- element access -------------------------------------------------------

char& FNCString::operator[](std::size_t i)
{
    CheckIndex(i, Length());
    // The text is separated before a writable reference leaves, or a write through it would show
    // in every string sharing it. An empty string has already failed the index check.
    MakePrivate();
    return data_[i];
}

char FNCString::operator[](std::size_t i) const
{
    CheckIndex(i, Length());
    return data_[i];
}

char& FNCString::operator()(std::size_t i)
{
    // Unchecked: the caller keeps i within the length. The returned reference still points into a
    // text that no other string holds at that moment.
    MakePrivate();
    return data_[i];
}

// ---- editing --------------------------------------------------------------

FNCString& FNCString::ReplaceChars(std::size_t pos, std::size_t n, const char* s, std::size_t len)
{
    const FNSize length = Length();
    if (pos > length)
        FNThrowIndexError(Pos(pos), length);
    if (!s)
        len = 0;
    // A count past the end means up to the end, while a position past the end raises an index
    // error. Position equal to the length is valid and appends.
    const std::size_t removed = std::min<std::size_t>(n, length - pos);
    // For "abcdef" with position 1, count 2 and "XYZ": removed is 2, the new length 6 - 2 + 3 = 7
    // and the tail 3, giving "aXYZdef".
    const std::size_t newLength = std::size_t(length) - removed + len;
    if (newLength > FN_MAX_LENGTH)
        RaiseOverflow(newLength);
    if (length == 0 && IsSharedNull()) {
        // Text into an empty string: a new body and nothing to let go.
        if (len) {
            FNStringRep* rep = StringRepAlloc(FNSize(std::min<std::uint64_t>(AdjustedCapacity(len), FN_MAX_LENGTH)),
                                              len);
            std::memcpy(rep->Text(), s, len);
            data_ = rep->Text();
        }
        return *this;
    }
    const std::size_t tail = length - removed - pos;
    // A source within our own text would be shifted by the tail move or lost in a resize, so it is
    // detected before anything changes and sent to the copying path below.
    const bool inside = s && s >= data_ && s < data_ + length;

    if (!inside && IsPrivate()) {
        // Growing or shrinking by more than the allowed waste changes the
        // block to the adjusted capacity; the text itself is edited in place.
        FNStringRep* rep = Rep();
        // The resize comes before any pointer into the body is formed, because it may move the
        // block.
        if (rep->capacity < newLength)
            rep = ResizeRep(rep, AdjustCapacity(newLength));
        char* text = rep->Text();
        // The tail moves first, since a longer replacement would overwrite its beginning. The
        // ranges can overlap, hence memmove; with equal lengths the tail is already in place.
        if (tail && len != removed)
            std::memmove(text + pos + len, text + pos + removed, tail);
        if (len)
            std::memmove(text + pos, s, len);
        rep->length = FNSize(newLength);
        text[newLength] = '\0';
        // Only an edit that shortened the text gives capacity back, so capacity reserved in
        // advance survives appends.
        if (length > newLength && rep->capacity - newLength > MaxWaste())
            rep = ResizeRep(rep, AdjustCapacity(newLength));
        // Either resize may have moved the body, so the pointer is stored only now.
        data_ = rep->Text();
        return *this;
    }

    // Shared text, or a source inside our own text: build a new representation
    // and copy before the old one is let go.
    FNStringRep* rep = newLength ? StringRepAlloc(AdjustCapacity(newLength), newLength) : StringRepAlloc(0, 0);
    if (newLength) {
        char* text = rep->Text();
        std::memcpy(text, data_, pos);
        if (len)
            std::memcpy(text + pos, s, len);
        if (tail)
            std::memcpy(text + pos + len, data_ + pos + removed, tail);
    }
    // Both sources, the old text and s, have been read completely by now, so the old
    // representation can go.
    Take(rep);
    return *this;
}

FNCString& FNCString::AppendToEmpty(const char* s, std::size_t n)
{
    // What ReplaceChars does for text into the shared empty string, without
    // its general checks: a new body of the adjusted capacity, nothing to let
    // go.
    if (!s || n == 0)
        return *this;
    FNStringRep* rep;
    std::size_t capacity = InitialCapacity();
    BodyCache& cache = t_bodies;
    // Needs the string to hold the shared null representation, as data_ is overwritten without
    // letting anything go. The list is tested here directly to skip the call chain through
    // NewBody.
    if (n <= capacity && BlockSize(capacity) <= kSmallestBody && cache.heads[0]) {
        // A short text in a body of the smallest size, from the cache.
        CachedBody* body = cache.heads[0];
        UnpoisonCached(body, kSmallestBody);
        cache.heads[0] = body->next;
        --cache.counts[0];
        rep = reinterpret_cast<FNStringRep*>(body);
        // The cached link lay over the header, so the room has to be set again, as NewBody does
        // for its bodies.
        rep->room = FNSize(kSmallestBody - BlockSize(0));
    } else {
        if (n > FN_MAX_LENGTH)
            RaiseOverflow(n);
        capacity = std::size_t(std::min<std::uint64_t>(AdjustedCapacity(n), FN_MAX_LENGTH));
        rep = NewBody(capacity);
    }
    rep->refs = 0;
    rep->capacity = FNSize(capacity);
    rep->length = FNSize(n);
    char* text = rep->Text();
    if (n >= 8 && n <= 16) {
        // Two overlapping words: no call for the common short pieces.
        std::memcpy(text, s, 8);
        // For n = 11 the first copy takes bytes 0 to 7 and the second bytes 3 to 10; the overlap
        // writes the same values twice.
        std::memcpy(text + n - 8, s + n - 8, 8);
    } else {
        std::memcpy(text, s, n);
    }
    text[n] = '\0';
    data_ = text;
    return *this;
}

FNCString& FNCString::AppendChars(char c, std::size_t n)
{
    // Returning early also keeps the shared null representation from being written with a
    // terminator below.
    if (n == 0)
        return *this;
    const std::size_t newLength = std::size_t(Length()) + n;
    if (newLength > FN_MAX_LENGTH)
        RaiseOverflow(newLength);
    // Makes the string private as well as large enough. The stated capacity becomes exactly the
    // new length, while ResizeRep leaves spare room underneath, so repeated appends stay cheap.
    AssureCapacity(newLength);
    std::memset(data_ + Length(), c, n);
    Rep()->length = FNSize(newLength);
    data_[newLength] = '\0';
    return *this;
}

FNCString& FNCString::Prepend(const char* s)
{
    return ReplaceChars(0, 0, s, s ? std::strlen(s) : 0);
}

FNCString& FNCString::Prepend(const char* s, std::size_t n)
{
    return ReplaceChars(0, 0, s, n);
}

FNCString& FNCString::Prepend(const FNCString& s)
{
    // A string may be prepended to itself: its text then lies inside our own and ReplaceChars
    // copies it.
    return ReplaceChars(0, 0, s.data_, s.Length());
}

FNCString& FNCString::PrependChars(char c, std::size_t n)
{
    if (n == 0)
        return *this;
    const FNSize length = Length();
    const std::size_t newLength = std::size_t(length) + n;
    if (newLength > FN_MAX_LENGTH)
        RaiseOverflow(newLength);
    // In place, the old text moves right by n: "abc" with n = 2 goes to index 2 and the length
    // becomes 5. Otherwise a new body receives it at that offset. In both cases the gap in front
    // is filled afterwards.
    if (IsPrivate() && Capacity() >= newLength) {
        std::memmove(data_ + n, data_, length);
    } else {
        FNStringRep* rep = StringRepAlloc(AdjustCapacity(newLength), newLength);
        std::memcpy(rep->Text() + n, data_, length);
        Take(rep);
    }
    std::memset(data_, c, n);
    Rep()->length = FNSize(newLength);
    data_[newLength] = '\0';
    return *this;
}

FNCString& FNCString::Insert(std::size_t pos, const char* s)
{
    return ReplaceChars(pos, 0, s, s ? std::strlen(s) : 0);
}

FNCString& FNCString::Insert(std::size_t pos, const char* s, std::size_t n)
{
    return ReplaceChars(pos, 0, s, n);
}

FNCString& FNCString::Insert(std::size_t pos, const FNCString& s)
{
    return ReplaceChars(pos, 0, s.data_, s.Length());
}

FNCString& FNCString::Remove(std::size_t pos, std::size_t n)
{
    // A null source of length 0 makes the replacement a pure removal.
    return ReplaceChars(pos, n, nullptr, 0);
}

FNCString& FNCString::Replace(std::size_t pos, std::size_t n, const char* s)
{
    return ReplaceChars(pos, n, s, s ? std::strlen(s) : 0);
}

FNCString& FNCString::Replace(std::size_t pos, std::size_t n, const char* s, std::size_t len)
{
    return ReplaceChars(pos, n, s, len);
}

FNCString& FNCString::Replace(std::size_t pos, std::size_t n, const FNCString& s)
{
    return ReplaceChars(pos, n, s.data_, s.Length());
}

void FNCString::Resize(std::size_t n)
{
    // Growing pads with blanks, not zeros; an unchanged length appends nothing.
    if (n >= Length())
        AppendChars(' ', n - Length());
    else
        RemoveFrom(n);
}

void FNCString::ToLower()
{
    // Separating first keeps the other holders' text unchanged. The conversion goes byte by byte
    // in the C library's current locale, so the length stays the same.
    MakePrivate();
    for (FNSize i = 0, n = Length(); i < n; ++i)
        data_[i] = LowerChar(data_[i]);
}

void FNCString::ToUpper()
{
    MakePrivate();
    for (FNSize i = 0, n = Length(); i < n; ++i)
        data_[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(data_[i])));
}

void FNCString::Clobber(std::size_t n)
{
    // Leaves an empty string that can take n characters, without copying the old text. With n = 0
    // a string that is not private falls back to the null representation, which has no writable
    // space.
    if (IsPrivate() && Capacity() >= n) {
        Rep()->length = 0;
        data_[0] = '\0';
    } else {
        Take(StringRepAlloc(n, 0));
    }
}

FNCString ToLower(const FNCString& s)
{
    // The result starts with its own body of the right length, so the private check behind r(i)
    // never has to copy.
    FNCString r('\0', s.Length());
    for (FNSize i = 0; i < s.Length(); ++i)
        r(i) = LowerChar(s.Data()[i]);
    return r;
}

FNCString ToUpper(const FNCString& s)
{
    FNCString r('\0', s.Length());
    for (FNSize i = 0; i < s.Length(); ++i)
        r(i) = static_cast<char>(std::toupper(static_cast<unsigned char>(s.Data()[i])));
    return r;
}

FNCString operator+(const FNCString& a, const char* b)
{
    return FNCString(a.data_, a.Length(), b, b ? std::strlen(b) : 0);
}

FNCString operator+(const char* a, const FNCString& b)
{
    return FNCString(a, a ? std::strlen(a) : 0, b.data_, b.Length());
}

FNCString operator+(const FNCString& a, const FNCString& b)
{
    return FNCString(a.data_, a.Length(), b.data_, b.Length());
}

// ---- searching ------------------------------------------------------------

FNSize FNCString::FirstIndexOf(char c) const
{
    // strchr would find the terminator when asked for a zero. Here a zero counts only if it lies
    // inside the length, so plain text gives FN_NPOS.
    if (c == '\0') {
        const std::size_t n = std::strlen(data_);
        return n < Length() ? FNSize(n) : FN_NPOS;
    }
    // The search ends at the first zero byte; characters behind it are reached only by the
    // InLength variant.
    const char* p = std::strchr(data_, c);
    return p ? FNSize(p - data_) : FN_NPOS;
}

FNSize FNCString::FirstIndexOfInLength(char c) const
{
    const void* p = std::memchr(data_, c, Length());
    return p ? FNSize(static_cast<const char*>(p) - data_) : FN_NPOS;
}

FNSize FNCString::FirstIndexOfAny(const char* set) const
{
    if (!set)
        return FN_NPOS;
    const std::size_t i = std::strcspn(data_, set);
    // strcspn stops either at a member of the set or at a zero; a zero there means that nothing
    // was found.
    return data_[i] ? FNSize(i) : FN_NPOS;
}

FNSize FNCString::FirstIndexOfAny(const char* set, std::size_t n) const
{
    if (!set)
        return FN_NPOS;
    for (FNSize i = 0, len = Length(); i < len; ++i)
        for (std::size_t j = 0; j < n; ++j)
            if (data_[i] == set[j])
                return i;
    return FN_NPOS;
}

FNSize FNCString::LastIndexOf(char c) const
{
    if (c == '\0')
        return FirstIndexOf(c);
    const char* p = std::strrchr(data_, c);
    return p ? FNSize(p - data_) : FN_NPOS;
}

FNSize FNCString::LastIndexOfInLength(char c) const
{
    // Counting from one past the index lets the unsigned loop end at 0 without wrapping.
    for (FNSize i = Length(); i > 0; --i)
        if (data_[i - 1] == c)
            return i - 1;
    return FN_NPOS;
}

FNSize FNCString::IndexOfIgnoreCase(const char* pattern, std::size_t m, std::size_t start) const
{
    const FNSize length = Length();
    if (!pattern)
        m = 0;
    // Ensures that the last start, length - m, is not negative. A start past the end finds
    // nothing, even for an empty pattern.
    if (std::uint64_t(length) < std::uint64_t(start) + m)
        return FN_NPOS;
    // An empty or null pattern matches at the start position itself.
    if (m == 0)
        return FNSize(start);
    // For length 10 and m = 3 the last start is 7, whose match covers 7 to 9, so the inner loop
    // never runs past the text.
    const std::size_t last = length - m;
    const int first = Lower(pattern[0]);
    for (std::size_t i = start; i <= last; ++i) {
        if (Lower(data_[i]) != first)
            continue;
        std::size_t k = 1;
        while (k < m && Lower(data_[i + k]) == Lower(pattern[k]))
            ++k;
        if (k == m)
            return FNSize(i);
    }
    return FN_NPOS;
}

FNSize FNCString::IndexOf(const char* pattern, std::size_t start, CaseCompare cmp) const
{
    return IndexOf(pattern, pattern ? std::strlen(pattern) : 0, start, cmp);
}

FNSize FNCString::IndexOf(const FNCString& pattern, std::size_t start, CaseCompare cmp) const
{
    return IndexOf(pattern.data_, pattern.Length(), start, cmp);
}

bool FNCString::Contains(const char* pattern, CaseCompare cmp) const
{
    return IndexOf(pattern, 0, cmp) != FN_NPOS;
}

FNCSubString FNCString::MakeSubString(std::size_t start, std::size_t extent)
{
    return FNCSubString(*this, start, extent);
}

const FNCSubString FNCString::MakeSubString(std::size_t start, std::size_t extent) const
{
    return FNCSubString(const_cast<FNCString&>(*this), start, extent);
}

FNCSubString FNCString::SubString(const char* pattern, std::size_t start, CaseCompare cmp)
{
    const std::size_t m = pattern ? std::strlen(pattern) : 0;
    const FNSize i = IndexOf(pattern, m, start, cmp);
    // No match gives a null view, which differs from the empty view that an empty pattern gives at
    // its position. Callers can tell the two apart with IsNull.
    return i == FN_NPOS ? FNCSubString(*this, FN_NPOS, 0) : FNCSubString(*this, i, m);
}

const FNCSubString FNCString::SubString(const char* pattern, std::size_t start, CaseCompare cmp) const
{
    return const_cast<FNCString*>(this)->SubString(pattern, start, cmp);
}

FNCSubString FNCString::Strip(StripType st, char c)
{
    std::size_t begin = 0;
    std::size_t end = Length();
    if (st & Leading)
        while (begin < end && data_[begin] == c)
            ++begin;
    if (st & Trailing)
        while (end > begin && data_[end - 1] == c)
            --end;
    // A text consisting only of c, like an empty one, gives a null view. The second loop stops at
    // begin, so the two ends never cross.
    if (begin == end)
        return FNCSubString(*this, FN_NPOS, 0);
    return FNCSubString(*this, begin, end - begin);
}

const FNCSubString FNCString::Strip(StripType st, char c) const
{
    return const_cast<FNCString*>(this)->Strip(st, c);
}

// ---- comparison and hashing -----------------------------------------------

int FNCString::CompareTo(const char* s, CaseCompare cmp) const
{
    if (!s)
        s = "";
    const FNSize length = Length();
    for (std::size_t i = 0;; ++i) {
        // The end of s is tested first: equal lengths give 0, and a text that goes on, even with a
        // zero byte, is greater.
        if (s[i] == '\0')
            return i < length ? 1 : 0;
        if (i >= length)
            return -1;
        // Bytes compare as signed values, so one above 127 is negative and sorts before every
        // ASCII letter.
        signed char a = static_cast<signed char>(data_[i]);
        signed char b = static_cast<signed char>(s[i]);
        if (cmp == IgnoreCase) {
            a = static_cast<signed char>(Lower(data_[i]));
            b = static_cast<signed char>(Lower(s[i]));
        }
        if (a != b)
            return a > b ? 1 : -1;
    }
}

int FNCString::CompareTo(const FNCString& s, CaseCompare cmp) const
{
    const FNSize n = std::min(Length(), s.Length());
    if (cmp == Exact) {
        // Only the sign of the result has a meaning, as memcmp's value is passed on. Zeros inside
        // the texts take part in the comparison.
        const int r = n ? std::memcmp(data_, s.data_, n) : 0;
        if (r)
            return r;
    } else {
        for (FNSize i = 0; i < n; ++i) {
            const auto a = static_cast<signed char>(Lower(data_[i]));
            const auto b = static_cast<signed char>(Lower(s.data_[i]));
            if (a != b)
                return a > b ? 1 : -1;
        }
    }
    // The common part is equal here, so the longer text is the greater one.
    if (Length() == s.Length())
        return 0;
    return Length() > s.Length() ? 1 : -1;
}

namespace {
inline unsigned Mix(unsigned h, unsigned w)
{
    // Rotates left by 5 bits before mixing, so the order of the words matters and no bits of h are
    // dropped.
    return ((h << 5) | (h >> 27)) ^ w;
}
} // namespace

unsigned FNCString::Hash(CaseCompare cmp) const
{
    const FNSize length = Length();
    // Starting from the length separates texts that differ only in trailing zeros of the last
    // group.
    unsigned h = length;
    if (cmp == IgnoreCase) {
        for (FNSize i = 0; i < length; ++i)
            h = Mix(h, unsigned(std::toupper(static_cast<unsigned char>(data_[i]))));
        return h;
    }
    const FNSize words = length / 4;
    for (FNSize i = 0; i < words; ++i) {
        std::uint32_t w;
        // memcpy reads the word without needing alignment. Its value follows the machine's byte
        // order, so the hash is not portable between machines of different order.
        std::memcpy(&w, data_ + 4 * i, 4);
        h = Mix(h, w);
    }
    const FNSize rest = length % 4;
    if (rest) {
        // For "abc" the rest gives t = 0x616263; h is 3, rotated to 0x60, and the result is
        // 0x616203. Bytes above 127 are sign-extended and also set the bits above them, which any
        // rewrite must repeat to keep the same values.
        std::uint32_t t = 0;
        for (FNSize i = 4 * words; i < length; ++i)
            t = (t << 8) | std::uint32_t(std::int32_t(static_cast<signed char>(data_[i])));
        h = Mix(h, t);
    }
    return h;
}

unsigned FNCString::Hash(const FNCString& s)
{
    return s.Hash(Exact);
}

bool FNCString::IsAscii() const
{
    for (FNSize i = 0, n = Length(); i < n; ++i)
        if (static_cast<unsigned char>(data_[i]) > 127)
            return false;
    return true;
}

int FNCString::Collate(const char* s) const
{
    return std::strcoll(data_, s ? s : "");
}

FNCString FNCString::CollationKey() const
{
    // The first call only measures. The extra byte holds the terminator and also makes sure that
    // key has a body of its own, even for an empty text.
    const std::size_t need = std::strxfrm(nullptr, data_, 0);
    FNCString key('\0', need + 1);
    const std::size_t got = std::strxfrm(key.data_, data_, need + 1);
    // A result that does not fit leaves the buffer contents unspecified, so an empty key is
    // returned instead.
    if (got >= need + 1)
        return FNCString();
    // Drops the terminator's byte from the length again.
    key.Rep()->length = FNSize(got);
    key.data_[got] = '\0';
    return key;
}

FNSize FNCString::MbLength() const
{
    const FNSize length = Length();
    (void)std::mblen(nullptr, MB_CUR_MAX);
    std::size_t i = 0;
    FNSize count = 0;
    while (i < length && data_[i] != '\0') {
        const int r = std::mblen(data_ + i, MB_CUR_MAX);
        // An invalid or incomplete character makes the whole count FN_NPOS, not a partial result.
        if (r < 1)
            return FN_NPOS;
        i += std::size_t(r);
        ++count;
    }
    // In UTF-8, "a" followed by a two-byte letter is 3 bytes and counts 2. A character reaching
    // past the length is not counted as valid.
    return i > length ? FN_NPOS : count;
}

bool operator==(const FNCString& a, const char* b)
{
    if (!b)
        b = "";
    const char* p = a.Data();
    const FNSize n = a.Length();
    FNSize i = 0;
    for (; i < n; ++i)
        if (b[i] == '\0' || b[i] != p[i])
            return false;
    return b[i] == '\0';
}

bool operator==(const FNCString& a, const FNCString& b)
{
    // Strings sharing one representation are equal without looking at the characters.
    return a.Length() == b.Length() && (a.SharesWith(b) || std::memcmp(a.Data(), b.Data(), a.Length()) == 0);
}

// ---- stream input and output -----------------------------------------------

const LocaleSnapshot& FNCString::StreamLocale(const std::ios_base&)
{
    // The stream is not consulted; each one gets the default snapshot.
    return LocaleSnapshot::Default();
}

std::istream& FNCString::ReadFile(std::istream& is)
{
    // After this the string is either private or has no capacity at all, so reading into the free
    // space never touches a shared text.
    Clobber(InitialCapacity());
    for (;;) {
        const std::size_t free = Capacity() - Length();
        if (free) {
            is.read(data_ + Length(), std::streamsize(free));
            // gcount is added even when the read fell short, so the last partial block is kept.
            Rep()->length += FNSize(is.gcount());
        }
        if (!is.good())
            break;
        // Reached only with a full buffer on a good stream. From capacity 0 the sizes run 16, 32,
        // 64 and so on, and an input beyond the limit raises the overflow error.
        Reallocate(FNNextBufferSize(Capacity(), FN_MAX_LENGTH, data_, Length()));
    }
    // Running into the end is how a whole-file read ends, not a failure, as
    // long as it was not empty-handed on an already bad stream.
    if (is.eof() && !is.bad())
        is.clear(is.rdstate() & ~std::ios::failbit);
    TrimWaste();
    return is;
}

std::istream& FNCString::ReadLine(std::istream& is, bool skipWhite)
{
    if (skipWhite && is.good())
        is >> std::ws;
    return ReadToDelim(is, '\n');
}

std::istream& FNCString::ReadString(std::istream& is)
{
    return ReadToDelim(is, '\0');
}

std::istream& FNCString::ReadToDelim(std::istream& is, char delim)
{
    Clobber(InitialCapacity());
    if (!is.good()) {
        // Nothing to read: say so, so that a read loop ends.
        is.setstate(std::ios::failbit);
        TrimWaste();
        return is;
    }
    using traits = std::istream::traits_type;
    const auto d = traits::to_int_type(delim);
    bool any = false;
    auto next = is.peek();
    // The delimiter is looked for before each get, because get fails on a stream when it can
    // extract nothing, as with an empty line.
    while (next != d && is.good() && next != traits::eof()) {
        if (Capacity() == Length())
            Reallocate(FNNextBufferSize(Capacity(), FN_MAX_LENGTH, data_, Length()));
        const std::size_t free = Capacity() - Length();
        // get stores at most one character less than its size argument and then a zero; the + 1
        // uses the terminator's byte for that zero.
        is.get(data_ + Length(), std::streamsize(free + 1), delim);
        const auto got = is.gcount();
        Rep()->length += FNSize(got);
        any = any || got > 0;
        if (!is.good())
            break;  // the end of the input: a last line without delimiter
        next = is.peek();
        // get stopped although neither delimiter nor end follows, so the buffer is full and must
        // grow before the next round.
        if (next != d && is.good() && next != traits::eof())
            Reallocate(FNNextBufferSize(Capacity(), FN_MAX_LENGTH, data_, Length()));
    }
    if (next == d && is.good()) {
        // The delimiter is consumed but not stored. It counts as input, so an empty line succeeds,
        // while an end of input without any character sets failbit.
        is.ignore(1);
        any = true;
    }
    if (!any)
        is.setstate(std::ios::failbit);
    TrimWaste();
    return is;
}

std::istream& FNCString::ReadToken(std::istream& is)
{
    Clobber(InitialCapacity());
    if (is.good())
        is >> std::ws;
    // A width of 5 takes at most 5 characters; 0 or less means no limit. It is reset at once, as
    // the standard string extraction does.
    const std::streamsize width = is.width();
    is.width(0);
    using traits = std::istream::traits_type;
    while (width <= 0 || std::streamsize(Length()) < width) {
        const auto c = is.peek();
        if (c == traits::eof() || !is.good() || std::isspace(c))
            break;
        // Growth comes before the character is taken from the stream, so if it throws, the
        // character is still there to be read.
        if (Length() == Capacity())
            Reallocate(std::size_t(Capacity()) + ResizeIncrement());
        data_[Length()] = traits::to_char_type(c);
        ++Rep()->length;
        is.get();
    }
    if (Length() == 0)
        is.setstate(std::ios::failbit);
    TrimWaste();
    return is;
}

std::ostream& operator<<(std::ostream& os, const FNCString& s)
{
    std::ostream::sentry ok(os);
    if (!ok)
        return os;
    const std::streamsize width = os.width();
    const std::streamsize len = s.Length();
    // Width 8 and length 5 give 3 fill characters. They go behind the text for left adjustment and
    // in front of it for all other settings.
    const std::streamsize pad = width > len ? width - len : 0;
    os.width(0);
    const bool left = (os.flags() & std::ios::adjustfield) == std::ios::left;
    auto fill = [&] {
        for (std::streamsize i = 0; i < pad; ++i)
            if (os.rdbuf()->sputc(os.fill()) == std::ostream::traits_type::eof()) {
                os.setstate(std::ios::badbit);
                return;
            }
    };
    if (pad && !left)
        fill();
    // Writing by length to the stream buffer passes zeros inside the text through; a short write
    // marks the stream bad.
    if (len && os.rdbuf()->sputn(s.Data(), len) != len)
        os.setstate(std::ios::badbit);
    if (pad && left)
        fill();
    return os;
}

std::istream& operator>>(std::istream& is, FNCString& s)
{
    return s.ReadToken(is);
}

// ---- substrings -----------------------------------------------------------

FNCSubString::FNCSubString(FNCString& s, std::size_t start, std::size_t extent)
    : str_(&s), start_(FN_NPOS), extent_(0)
{
    // This start makes a null view, the form a failed search returns, and skips the range check.
    if (start >= FN_NPOS)
        return;
    // A start equal to the length with extent 0 passes and gives an empty view that is not null.
    if (std::uint64_t(start) + extent > s.Length())
        RaiseSubString(start, extent, s.Length());
    start_ = FNSize(start);
    extent_ = FNSize(extent);
}

const char* FNCSubString::Data() const
{
    // A null view, or one whose string has since become shorter than its start, points at the
    // terminator and so reads as empty text.
    if (IsNull() || start_ > str_->Length())
        return str_->Data() + str_->Length();
    return str_->Data() + start_;
}

char& FNCSubString::operator[](std::size_t i)
{
    CheckIndex(i, extent_);
    // The extent alone is not enough: the string may have been shortened after the view was made.
    CheckIndex(std::size_t(start_) + i, str_->Length());
    str_->MakePrivate();
    return str_->data_[start_ + i];
}

char FNCSubString::operator[](std::size_t i) const
{
    CheckIndex(i, extent_);
    CheckIndex(std::size_t(start_) + i, str_->Length());
    return str_->data_[start_ + i];
}

char& FNCSubString::operator()(std::size_t i)
{
    // No range check; the view must not be null and i must lie within the present text.
    str_->MakePrivate();
    return str_->data_[start_ + i];
}

void FNCSubString::Assign(const char* s, std::size_t n)
{
    // Assigning to a null view changes nothing, so replacing the result of a failed search has no
    // effect.
    if (IsNull())
        return;
    str_->ReplaceChars(start_, extent_, s, n);
    // The view now covers the inserted text, so a further assignment replaces that text.
    extent_ = FNSize(n);
}

FNCSubString& FNCSubString::operator=(const FNCString& s)
{
    Assign(s.Data(), s.Length());
    return *this;
}

FNCSubString& FNCSubString::operator=(const FNCSubString& s)
{
    if (this != &s) {
        // A null source removes the viewed characters and leaves an empty view at the same place.
        if (s.IsNull())
            Assign("", 0);
        else
            Assign(s.Data(), s.Length());
    }
    return *this;
}

FNCSubString& FNCSubString::operator=(const char* s)
{
    Assign(s, s ? std::strlen(s) : 0);
    return *this;
}

void FNCSubString::ToLower()
{
    const FNSize n = Length();
    // Returns before MakePrivate, so an empty or null view does not cause a copy of a shared text.
    if (n == 0)
        return;
    str_->MakePrivate();
    for (std::size_t i = start_, end = std::size_t(start_) + n; i < end; ++i)
        str_->data_[i] = LowerChar(str_->data_[i]);
}

void FNCSubString::ToUpper()
{
    const FNSize n = Length();
    if (n == 0)
        return;
    str_->MakePrivate();
    for (std::size_t i = start_, end = std::size_t(start_) + n; i < end; ++i)
        str_->data_[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(str_->data_[i])));
}

bool FNCSubString::operator==(const char* s) const
{
    if (!s)
        s = "";
    // A null view equals the empty text, and a null pointer counts as empty text too.
    if (IsNull())
        return *s == '\0';
    const std::size_t n = std::strlen(s);
    return n == Length() && std::memcmp(Data(), s, n) == 0;
}

bool FNCSubString::operator==(const FNCString& s) const
{
    if (IsNull())
        return s.IsNull();
    const FNSize n = Length();
    return s.Length() == n && std::memcmp(Data(), s.Data(), n) == 0;
}

bool FNCSubString::operator==(const FNCSubString& s) const
{
    // Between two views null matters: a null view equals only another null view, not an empty one.
    if (IsNull() || s.IsNull())
        return IsNull() && s.IsNull();
    const FNSize n = Length();
    return s.Length() == n && std::memcmp(Data(), s.Data(), n) == 0;
}
