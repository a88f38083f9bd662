/*
 * Wraps one std::vector behind an interface that counts and indexes with int. Each method casts
 * between int and size_t at its edge, so what happens to a negative index depends on the accessor
 * used.
 */
#ifndef TAVO_ARRAY_H
#define TAVO_ARRAY_H

#include <cstddef>
#include <vector>

namespace TAVO {

// Growable array of the base library over one contiguous vector.
template <typename T>
class TavoArray {
public:
    TavoArray() = default;

    // Appends a copy of element; returns its index.
    int Add(const T& element) {
        items_.push_back(element);
        return static_cast<int>(items_.size()) - 1;
    }
    int GetSize() const { return static_cast<int>(items_.size()); }
    bool IsEmpty() const { return items_.empty(); }
    // Throws std::out_of_range for a bad index; -1 becomes a huge size_t and is refused as well.
    T& GetAt(int index) { return items_.at(static_cast<std::size_t>(index)); }
    const T& GetAt(int index) const { return items_.at(static_cast<std::size_t>(index)); }
    // Unchecked, unlike GetAt: the caller keeps the index within 0 to GetSize() - 1.
    T& operator[](int index) { return items_[static_cast<std::size_t>(index)]; }
    const T& operator[](int index) const { return items_[static_cast<std::size_t>(index)]; }
    // Growing adds value-initialized elements; a negative size empties the array.
    void SetSize(int size) { items_.resize(size < 0 ? 0 : static_cast<std::size_t>(size)); }
    void RemoveAll() { items_.clear(); }
    void FreeExtra() { items_.shrink_to_fit(); }

    typename std::vector<T>::iterator begin() { return items_.begin(); }
    typename std::vector<T>::iterator end() { return items_.end(); }
    typename std::vector<T>::const_iterator begin() const { return items_.begin(); }
    typename std::vector<T>::const_iterator end() const { return items_.end(); }

private:
    std::vector<T> items_;
};

}  // namespace TAVO

#endif
