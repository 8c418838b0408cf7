#ifndef ZARVO_ACCESSDROP_H
#define ZARVO_ACCESSDROP_H

#include <initializer_list>
#include <vector>

// While it lives, the calling thread lacks the given capabilities even when it
// runs as root: they leave its effective set (they stay permitted, so they come
// back afterwards). capset acts on the calling thread only.
class CapabilityDrop
{
public:
    explicit CapabilityDrop(std::initializer_list<int> capabilities);
    ~CapabilityDrop();
    CapabilityDrop(const CapabilityDrop &) = delete;
    CapabilityDrop &operator=(const CapabilityDrop &) = delete;

    // False when the capabilities could not be dropped.
    bool isDropped() const { return mDropped; }

private:
    bool setEffective(bool on) const;

    std::vector<int> mCapabilities;
    bool mDropped = false;
};

// The thread opens files as their modes say: the capabilities that override file
// modes are dropped.
class FileAccessDrop : public CapabilityDrop
{
public:
    FileAccessDrop();
};

#endif
