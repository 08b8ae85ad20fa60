#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct IAccPropServices;

// What screen readers learn of the window beyond its controls' texts, through annotations of the
// controls' accessible objects: each control's description, the link's role, and the status and
// title lines as polite live regions, whose every new text is read out without taking the focus.
// Where the system has no annotation service (Wine), nothing is added and the window works as
// before. Lives on the window's thread, inside its COM apartment.
class TAccessibility {
  public:
    TAccessibility();
    // Clear must have run before: the annotations belong to windows that are gone by now.
    ~TAccessibility();
    TAccessibility(const TAccessibility &) = delete;
    TAccessibility &operator=(const TAccessibility &) = delete;

    void Describe(HWND control, const std::wstring &description);
    void MarkAsLink(HWND control);
    void MakeLiveRegion(HWND control);
    // The live region's text has changed: screen readers read it out.
    static void TextChanged(HWND liveRegion);
    // Takes the annotations off, while the annotated windows still exist.
    void Clear();

  private:
    IAccPropServices *services_ = nullptr;
    std::vector<HWND> annotated_;
};
