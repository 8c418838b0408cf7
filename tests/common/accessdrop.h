#ifndef ZARVO_ACCESSDROP_H
#define ZARVO_ACCESSDROP_H

// While it lives, the calling thread opens files as their modes say even when
// it runs as root: the capabilities that override file modes leave its
// effective set (they stay permitted, so they come back afterwards).
class FileAccessDrop
{
public:
    FileAccessDrop();
    ~FileAccessDrop();
    FileAccessDrop(const FileAccessDrop &) = delete;
    FileAccessDrop &operator=(const FileAccessDrop &) = delete;

    // False when the capabilities could not be dropped.
    bool isDropped() const { return mDropped; }

private:
    bool setOverride(bool on);

    bool mDropped = false;
};

#endif
