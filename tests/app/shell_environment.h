// SPDX-License-Identifier: MIT
// Sealed surroundings for one test: a private temporary folder and environment overrides.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Gives a test disk and environment state that destructors undo: one class owns a fresh folder,
// the other saves each variable's former value before changing it. The environment belongs to the
// whole process, so no other thread should use it during a change, and overlapping overrides of
// one variable must end in reverse order of creation.
class TempFolder
{
public:
    TempFolder()
    {
        const char* base = std::getenv("TMPDIR");
        // A relative or empty TMPDIR falls back to /tmp. mkdtemp replaces the six X's in this very
        // string, which then holds the real path.
        std::string pattern = std::string(base && *base == '/' ? base : "/tmp") + "/qzr_app_XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed for " + pattern);
        m_path = pattern;
    }
    ~TempFolder()
    {
        // Takes the error instead of letting it throw from a destructor.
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
        // mkdir applies the umask, so 0777 under umask 022 would become 0755; chmod then sets the
        // mode asked for.
        if (::mkdir(p.c_str(), mode) != 0 || ::chmod(p.c_str(), mode) != 0)
            throw std::runtime_error("cannot make " + p);
        return p;
    }
    void write(std::string_view name, std::string_view bytes) const
    {
        std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush())
            throw std::runtime_error("cannot write " + file(name));
    }
    bool exists(std::string_view name) const { return std::filesystem::exists(file(name)); }

private:
    std::string m_path;
};

// Sets (or, with nullopt, removes) environment variables for the life of the object.
class EnvOverride
{
public:
    EnvOverride(const char* name, std::optional<std::string> value) { set(name, std::move(value)); }
    ~EnvOverride()
    {
        // Newest first: if a variable went from A to B to C, B is restored and then A. The other
        // order would leave B.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it)
            apply(it->first, it->second);
    }
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

    EnvOverride& set(const char* name, std::optional<std::string> value)
    {
        const char* old = std::getenv(name);
        // The old value is copied before apply, since setenv may invalidate the pointer getenv
        // returned.
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        apply(name, value);
        return *this;
    }

private:
    static void apply(const std::string& name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};
