import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach, beforeEach } from 'vitest';
import { setupI18n } from '../app/i18n';

// Every test starts in English with empty browser storage.
setupI18n('en');

beforeEach(async () => {
  window.localStorage.clear();
  const i18n = (await import('../app/i18n')).default;
  if (i18n.language !== 'en') await i18n.changeLanguage('en');
});

afterEach(() => {
  cleanup();
});
