// The environment image as it lies on flash, in one place: the CRC-32 of
// the variable area stored little-endian, then with two copies the flag
// byte, then the variable area.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

namespace fwenv {

inline constexpr std::uint32_t crc_field_size = 4;
// Where the flag byte lies in an image of two copies: right behind the CRC.
inline constexpr std::size_t flag_position = crc_field_size;

// Bytes in front of the variable area: the CRC field, and the flag byte
// when the environment is kept in two copies.
constexpr std::uint32_t image_header_size(int copies)
{
    return crc_field_size + (copies == 2 ? 1U : 0U);
}

// The CRC stored at the start of image, and storing one there.
std::uint32_t stored_crc(std::span<const std::uint8_t> image);
void store_crc(std::span<std::uint8_t> image, std::uint32_t crc);

// Whether the stored CRC is the one of the variable area behind
// header_size bytes, and setting it so.
bool crc_is_valid(std::span<const std::uint8_t> image, std::uint32_t header_size);
void seal_crc(std::span<std::uint8_t> image, std::uint32_t header_size);

// How the flag bytes of two copies tell the newer one.
enum flag_scheme : std::uint32_t {
    FLAG_NONE = 0,        // one copy, no flag byte
    FLAG_BOOLEAN = 1,     // two NOR copies: active 1, obsolete 0
    FLAG_INCREMENTAL = 2, // two NAND copies: newer copy has the larger flag
};

inline constexpr std::uint8_t flag_active_value = 1;
inline constexpr std::uint8_t flag_obsolete_value = 0;

// The bytes of an image. Made for a read, they are left as the allocator
// hands them over: the read overwrites every byte or the buffer is dropped
// unused, so filling it first would be work that never shows. Made from
// bytes (a test's image), they are copies of those; a copy of an image is
// a copy of its bytes.
class ImageBytes {
public:
    using value_type = std::uint8_t;
    using iterator = std::uint8_t*;
    using const_iterator = const std::uint8_t*;

    ImageBytes() = default;
    // Images of sizes bytes each for reads to fill, in one block that lives
    // while any of them does. Images of several copies come from one block
    // because separate blocks near the allocator's threshold for large
    // ones make it hand their memory back to the system when the last one
    // goes and fault it in anew on the next load.
    static std::vector<ImageBytes> for_reading(std::span<const std::size_t> sizes);
    ImageBytes(std::span<const std::uint8_t> bytes) : ImageBytes(bytes.size())
    {
        std::copy(bytes.begin(), bytes.end(), begin());
    }
    ImageBytes(const std::vector<std::uint8_t>& bytes) : ImageBytes(std::span(bytes)) {}
    ImageBytes(const ImageBytes& other) : ImageBytes(std::span(other)) {}
    ImageBytes& operator=(const ImageBytes& other) { return *this = ImageBytes(other); }
    ImageBytes(ImageBytes&&) noexcept = default;
    ImageBytes& operator=(ImageBytes&&) noexcept = default;

    std::uint8_t* data() { return bytes_.get(); }
    const std::uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    iterator begin() { return data(); }
    iterator end() { return data() + size_; }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size_; }
    std::uint8_t& operator[](std::size_t position) { return bytes_[position]; }
    std::uint8_t operator[](std::size_t position) const { return bytes_[position]; }
    std::uint8_t& at(std::size_t position) { return bytes_[checked(position)]; }
    std::uint8_t at(std::size_t position) const { return bytes_[checked(position)]; }

    friend bool operator==(const ImageBytes& left, const ImageBytes& right)
    {
        return std::equal(left.begin(), left.end(), right.begin(), right.end());
    }

private:
    std::size_t checked(std::size_t position) const
    {
        if (position >= size_)
            throw std::out_of_range("image byte out of range");
        return position;
    }

    explicit ImageBytes(std::size_t size) : bytes_(std::make_shared_for_overwrite<std::uint8_t[]>(size)), size_(size) {}
    ImageBytes(std::shared_ptr<std::uint8_t[]> bytes, std::size_t size) : bytes_(std::move(bytes)), size_(size) {}

    std::shared_ptr<std::uint8_t[]> bytes_;
    std::size_t size_ = 0;
};

// The image of one copy in memory, as loaded and as written back.
struct EnvImage {
    ImageBytes bytes;               // the whole image, its device's image_size
    int copy = 0;                   // the device row it was read from
    int copies = 1;                 // copies of the environment; two carry flag bytes
    flag_scheme scheme = FLAG_NONE; // how the flag byte marks the newer copy

    std::uint32_t header_size() const { return image_header_size(copies); }
    bool has_flag() const { return copies == 2; }
    // The flag byte; only an image of two copies has one.
    std::uint8_t& flag() { return bytes.at(flag_position); }
    std::uint8_t flag() const { return bytes.at(flag_position); }
    std::span<std::uint8_t> vars() { return std::span(bytes).subspan(header_size()); }
    std::span<const std::uint8_t> vars() const { return std::span(bytes).subspan(header_size()); }
    bool crc_valid() const { return crc_is_valid(bytes, header_size()); }
    // Stores the CRC of the variable area as it is now.
    void seal() { seal_crc(bytes, header_size()); }
};

} // namespace fwenv
