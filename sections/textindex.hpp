// Distinct texts numbered in the order they first came, for the readers'
// per-row lookups (a position's name, a price row's identifier). The
// texts live end to end in one buffer and the table holds their numbers
// only, so a text costs its bytes and a few words, and adding one never
// allocates a node. Internal to the readers.

#ifndef quorvex_textindex_hpp
#define quorvex_textindex_hpp

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex::sections {

    class TextIndex {
      public:
        static constexpr std::size_t none = static_cast<std::size_t>(-1);

        //! room for `count` texts without growing the table
        void reserve(std::size_t count) {
            ends_.reserve(count);
            if (slots_.size() < 2 * count)
                rehash(tableSize(count));
        }

        //! the number of the text and whether it is new: a text seen before keeps its number
        std::pair<std::size_t, bool> add(std::string_view text) {
            if (2 * (ends_.size() + 1) > slots_.size())
                rehash(tableSize(ends_.size() + 1));
            const std::size_t mask = slots_.size() - 1;
            for (std::size_t at = hash(text) & mask;; at = (at + 1) & mask) {
                const std::size_t slot = slots_[at];
                if (slot == 0) {
                    if (ends_.size() >= std::numeric_limits<std::uint32_t>::max() - 1)
                        throw std::length_error("more distinct texts than an index holds");
                    bytes_.append(text);
                    ends_.push_back(bytes_.size());
                    slots_[at] = static_cast<std::uint32_t>(ends_.size());
                    return {ends_.size() - 1, true};
                }
                if (this->text(slot - 1) == text)
                    return {slot - 1, false};
            }
        }

        //! the number of the text, or `none`
        std::size_t find(std::string_view text) const {
            if (slots_.empty())
                return none;
            const std::size_t mask = slots_.size() - 1;
            for (std::size_t at = hash(text) & mask;; at = (at + 1) & mask) {
                const std::size_t slot = slots_[at];
                if (slot == 0)
                    return none;
                if (this->text(slot - 1) == text)
                    return slot - 1;
            }
        }

        //! text number `k`; the view lasts until the next add
        std::string_view text(std::size_t k) const {
            const std::size_t begin = k == 0 ? 0 : ends_[k - 1];
            return std::string_view(bytes_).substr(begin, ends_[k] - begin);
        }

        std::size_t size() const { return ends_.size(); }

      private:
        static std::size_t hash(std::string_view text) {
            return std::hash<std::string_view>()(text);
        }

        //! a power of two with at least twice `count` slots
        static std::size_t tableSize(std::size_t count) {
            std::size_t size = 16;
            while (size < 2 * count)
                size *= 2;
            return size;
        }

        void rehash(std::size_t size) {
            std::vector<std::uint32_t> slots(size, 0);
            const std::size_t mask = size - 1;
            for (std::size_t k = 0; k < ends_.size(); ++k) {
                std::size_t at = hash(text(k)) & mask;
                while (slots[at] != 0)
                    at = (at + 1) & mask;
                slots[at] = static_cast<std::uint32_t>(k + 1);
            }
            slots_ = std::move(slots);
        }

        std::string bytes_;
        std::vector<std::size_t> ends_;    //!< where each text ends in bytes_
        std::vector<std::uint32_t> slots_; //!< open addressing: text number + 1, 0 when free
    };

    //! Each distinct text with the first number it came with (a row, a position).
    class FirstOccurrences {
      public:
        void reserve(std::size_t count) {
            texts_.reserve(count);
            first_.reserve(count);
        }
        //! the first number the text came with: `number` when it is new
        std::size_t add(std::string_view text, std::size_t number) {
            const auto [k, added] = texts_.add(text);
            if (added)
                first_.push_back(number);
            return first_[k];
        }
        //! the first number of the text, or TextIndex::none
        std::size_t find(std::string_view text) const {
            const std::size_t k = texts_.find(text);
            return k == TextIndex::none ? k : first_[k];
        }

      private:
        TextIndex texts_;
        std::vector<std::size_t> first_;
    };

}

#endif
