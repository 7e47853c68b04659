// The one text-library instance of the page, set up at boot before anything renders.
import i18n from 'i18next';
import { initReactI18next } from 'react-i18next';
import { LANG_KEY } from '../model/storageKeys';
import { textResources } from './textResources';

/** The UI language kept in browser storage; "en" when absent or empty. */
export function storedLanguage(): string {
  try {
    return window.localStorage.getItem(LANG_KEY) || 'en';
  } catch {
    return 'en';
  }
}

/**
 * Initialises the shared instance with both text tables. The tables are part of the script, so
 * this completes synchronously: the first render already has the chosen language.
 */
export function setupI18n(lng: string = storedLanguage()) {
  if (!i18n.isInitialized) {
    i18n.use(initReactI18next);
    void i18n.init({
      resources: textResources,
      lng,
      fallbackLng: 'en',
      // Keys are flat ("unlock.lockout"): the dot is part of the key, not a path.
      keySeparator: false,
      nsSeparator: false,
      interpolation: { escapeValue: false },
      initAsync: false,
      returnEmptyString: true,
    });
  } else if (i18n.language !== lng) {
    void i18n.changeLanguage(lng);
  }
  return i18n;
}

export default i18n;
