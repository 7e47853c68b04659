import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterEach, beforeEach } from 'vitest';
import { setupI18n } from '../app/i18n';

// findBy… and waitFor wait for the page to answer, which on a loaded machine takes longer than
// their one-second default; the test's own timeout bounds the wait.
configure({ asyncUtilTimeout: 30_000 });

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
