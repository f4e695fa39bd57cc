// SPDX-License-Identifier: MIT
// TempFolder: a private mkdtemp folder removed with its contents, plus whole-file helpers.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

// Ties a real folder on disk to an object's lifetime, so a test can create files freely and leave
// nothing to tidy up. Members take names relative to the folder and file() turns them into full
// paths, while the free functions below move whole files as raw bytes.
class TempFolder
{
public:
    TempFolder()
    {
        const char* base = std::getenv("TMPDIR");
        // An unset, empty or relative TMPDIR falls back to /tmp, so path() is absolute.
        std::string pattern = std::string(base && *base == '/' ? base : "/tmp") + "/qzr_test_XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed for " + pattern);
        m_path = pattern;
    }
    ~TempFolder()
    {
        // A test may have made the folder read-only; take the permission back before removing it.
        ::chmod(m_path.c_str(), 0700);
        // Taking the error code keeps a failed removal from throwing out of the destructor, which
        // would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(std::string_view name) const { return m_path + "/" + std::string(name); }
    std::string makeFolder(std::string_view name, mode_t mode = 0700) const
    {
        const std::string p = file(name);
        // mkdir filters the mode through the umask; chmod then sets exactly the bits asked for.
        if (::mkdir(p.c_str(), mode) != 0 || ::chmod(p.c_str(), mode) != 0)
            throw std::runtime_error("cannot make " + p);
        return p;
    }
    void write(std::string_view name, std::string_view bytes) const;
    bool exists(std::string_view name) const { return std::filesystem::exists(file(name)); }

private:
    std::string m_path;
};

inline std::string readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeWholeFile(const std::string& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing here brings a late write error to light, which the stream's destructor would
    // swallow.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

inline void TempFolder::write(std::string_view name, std::string_view bytes) const
{
    writeWholeFile(file(name), bytes);
}
