#pragma once
// The template lists of the foundation library, built on the intrusive list:
//   FNPtrList<T>  an ordered list of pointers; destroying the list frees its
//                 links, never the elements (ClearAndDestroy deletes them);
//   FNValList<T>  an ordered list of values, copied with the list;
//   FNCStringList an FNValList of FNCString.
// Indexed access past the end raises "[INDEXERR]" ("[NPOSINDEX]" for FN_NPOS).
#include "foundation/FNCString.h"
#include "foundation/FNIntrusiveList.h"

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <utility>

namespace fn_detail {

// The common part: a list of links that each hold one V.
template <class V>
class LinkedValues {
protected:
    struct Link : FNIsvLink {
        template <class... A>
        explicit Link(A&&... a) : value(std::forward<A>(a)...) {}
        V value;
    };

public:
    template <class Ref, class LinkPtr>
    class Iter {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = V;
        using difference_type = std::ptrdiff_t;
        using pointer = std::remove_reference_t<Ref>*;
        using reference = Ref;

        Iter() = default;
        explicit Iter(FNIsvLink* p) : p_(p) {}
        Ref operator*() const { return static_cast<LinkPtr>(p_)->value; }
        pointer operator->() const { return &static_cast<LinkPtr>(p_)->value; }
        Iter& operator++()
        {
            p_ = p_->next;
            return *this;
        }
        Iter operator++(int)
        {
            Iter old = *this;
            p_ = p_->next;
            return old;
        }
        bool operator==(const Iter& o) const { return p_ == o.p_; }

    private:
        FNIsvLink* p_ = nullptr;
    };
    using iterator = Iter<V&, Link*>;
    using const_iterator = Iter<const V&, const Link*>;

    LinkedValues() = default;
    LinkedValues(const LinkedValues& other)
    {
        try {
            for (const V& v : other)
                Append(v);
        } catch (...) {
            Clear();
            throw;
        }
    }
    LinkedValues(LinkedValues&& other) noexcept : list_(std::move(other.list_)) {}
    LinkedValues& operator=(const LinkedValues& other)
    {
        if (this != &other) {
            LinkedValues copy(other);
            swap(copy);
        }
        return *this;
    }
    LinkedValues& operator=(LinkedValues&& other) noexcept
    {
        if (this != &other) {
            Clear();
            list_ = std::move(other.list_);
        }
        return *this;
    }
    ~LinkedValues() { Clear(); }

    void swap(LinkedValues& other) noexcept { std::swap(list_, other.list_); }

    FNSize Entries() const { return list_.Entries(); }
    bool IsEmpty() const { return list_.IsEmpty(); }

    V& At(std::size_t i) { return static_cast<Link*>(list_.At(i))->value; }
    const V& At(std::size_t i) const { return static_cast<const Link*>(list_.At(i))->value; }
    V& operator[](std::size_t i) { return At(i); }
    const V& operator[](std::size_t i) const { return At(i); }
    // The first and last elements; raise on an empty list.
    V& First() { return At(0); }
    const V& First() const { return At(0); }
    V& Last() { return At(list_.Entries() ? list_.Entries() - 1u : 0u); }
    const V& Last() const { return At(list_.Entries() ? list_.Entries() - 1u : 0u); }

    void Append(const V& v) { list_.Append(new Link(v)); }
    // Inserts at the end.
    void Insert(const V& v) { Append(v); }
    void Prepend(const V& v) { list_.Prepend(new Link(v)); }
    // Inserts so that v becomes the i-th element; i may equal Entries().
    void InsertAt(std::size_t i, const V& v)
    {
        Link* l = new Link(v);
        try {
            list_.InsertAt(i, l);
        } catch (...) {
            delete l;
            throw;
        }
    }

    // Removes every element (pointer lists: the links only).
    void Clear()
    {
        while (FNIsvLink* l = list_.RemoveFirst())
            delete static_cast<Link*>(l);
    }

    iterator begin() { return iterator(list_.First()); }
    iterator end() { return iterator(); }
    const_iterator begin() const { return const_iterator(list_.First()); }
    const_iterator end() const { return const_iterator(); }

protected:
    V TakeLink(FNIsvLink* l)
    {
        Link* link = static_cast<Link*>(l);
        V v = std::move(link->value);
        delete link;
        return v;
    }
    template <class Pred>
    FNSize FindIndex(Pred pred) const
    {
        FNSize i = 0;
        for (FNIsvLink* p = list_.First(); p; p = p->next, ++i)
            if (pred(static_cast<const Link*>(p)->value))
                return i;
        return FN_NPOS;
    }
    template <class Pred>
    FNIsvLink* Unlink(Pred pred)
    {
        for (FNIsvLink* p = list_.First(); p; p = p->next)
            if (pred(static_cast<const Link*>(p)->value)) {
                list_.Remove(p);
                return p;
            }
        return nullptr;
    }

    FNIsvSlist list_;
};

} // namespace fn_detail

template <class T>
class FNPtrList : public fn_detail::LinkedValues<T*> {
    using Base = fn_detail::LinkedValues<T*>;

public:
    FNPtrList() = default;
    FNPtrList(std::initializer_list<T*> items)
    {
        for (T* p : items)
            this->Append(p);
    }

    // Removes and returns the first element, or null when empty.
    T* Get()
    {
        FNIsvLink* l = this->list_.RemoveFirst();
        return l ? this->TakeLink(l) : nullptr;
    }
    // Removes and returns the i-th element; raises when out of range.
    T* RemoveAt(std::size_t i) { return this->TakeLink(this->list_.RemoveAt(i)); }
    // Removes the first entry that is the object p; returns it, or null.
    T* RemoveSame(const T* p)
    {
        FNIsvLink* l = this->Unlink([p](T* const& v) { return v == p; });
        return l ? this->TakeLink(l) : nullptr;
    }
    bool ContainsSame(const T* p) const { return IndexOfSame(p) != FN_NPOS; }
    FNSize IndexOfSame(const T* p) const
    {
        return this->FindIndex([p](T* const& v) { return v == p; });
    }
    // Removes every entry and deletes the elements.
    void ClearAndDestroy()
    {
        while (T* p = Get())
            delete p;
    }
};

template <class T>
class FNValList : public fn_detail::LinkedValues<T> {
public:
    FNValList() = default;
    FNValList(std::initializer_list<T> items)
    {
        for (const T& v : items)
            this->Append(v);
    }

    // Removes and returns the first element; raises on an empty list.
    T Get() { return this->TakeLink(this->list_.RemoveAt(0)); }
    T RemoveAt(std::size_t i) { return this->TakeLink(this->list_.RemoveAt(i)); }
    // Removes the first element equal to v; true when one was removed.
    bool Remove(const T& v)
    {
        FNIsvLink* l = this->Unlink([&v](const T& x) { return x == v; });
        if (l)
            this->TakeLink(l);
        return l != nullptr;
    }
    // The same for value lists: removal of the first equal element.
    bool RemoveSame(const T& v) { return Remove(v); }
    bool Contains(const T& v) const { return Index(v) != FN_NPOS; }
    FNSize Index(const T& v) const
    {
        return this->FindIndex([&v](const T& x) { return x == v; });
    }
};

using FNCStringList = FNValList<FNCString>;
