#include "regional_win32.h"

#include "regional.h"

namespace qv::plateforme {

LectureLocale& lecture_locale() {
    static LectureLocale lecture = ::GetLocaleInfoA;
    return lecture;
}

namespace {

// One setting of the user's locale, whatever its length.
std::optional<std::string> info_locale(LCTYPE quoi) {
    const int n = lecture_locale()(LOCALE_USER_DEFAULT, quoi, nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::string texte(static_cast<std::size_t>(n), '\0');
    const int lu = lecture_locale()(LOCALE_USER_DEFAULT, quoi, texte.data(), n);
    if (lu <= 0 || lu > n) return std::nullopt;
    texte.resize(static_cast<std::size_t>(lu));
    if (!texte.empty() && texte.back() == '\0') texte.pop_back();
    return texte;
}

std::function<void()>& suivi_reglages() {
    static std::function<void()> suivi;
    return suivi;
}

LRESULT CALLBACK procedure_suivi(HWND fenetre, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_SETTINGCHANGE && suivi_reglages()) {
        try {
            suivi_reglages()();
        } catch (...) {
            // Nothing may leave a window procedure; the caller shows its errors.
        }
    }
    return ::DefWindowProcW(fenetre, message, w, l);
}

}  // namespace

std::string locale_des_dates() { return {}; }

bool suivre_changements_reglages(std::function<void()> relire) {
    suivi_reglages() = std::move(relire);
    // Windows announces a change of settings to every top-level window, shown
    // or not: a hidden one of our own hears it whatever shows the rest.
    static HWND fenetre = nullptr;
    if (!fenetre) {
        const HINSTANCE module = ::GetModuleHandleW(nullptr);
        WNDCLASSW classe{};
        classe.lpfnWndProc = procedure_suivi;
        classe.hInstance = module;
        classe.lpszClassName = L"QuorvaneSuiviReglages";
        ::RegisterClassW(&classe);
        fenetre = ::CreateWindowExW(0, classe.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                    nullptr, module, nullptr);
    }
    return fenetre != nullptr;
}

std::optional<ReglagesSysteme> reglages_date_systeme() {
    auto format = info_locale(LOCALE_SSHORTDATE);
    if (!format) return std::nullopt;
    // An unreadable separator counts as none: "/" then stands for it.
    auto separateur = info_locale(LOCALE_SDATE);
    return ReglagesSysteme{std::move(*format), separateur ? std::move(*separateur) : ""};
}

std::optional<JourLocal> jour_local() {
    // Holds for every year, where the C runtime's local time stops at 3000.
    SYSTEMTIME t{};
    ::GetLocalTime(&t);
    return JourLocal{t.wYear, t.wMonth, t.wDay};
}

}  // namespace qv::plateforme
