// Boot: the text tables first (synchronously, so the first render is already in the stored
// language), then App in strict mode.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '../styles/index.css';
import { setupI18n } from './i18n';
import App from './App';

setupI18n();

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
