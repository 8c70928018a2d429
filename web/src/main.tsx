import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import './style.css';

const stored = (() => {
  try {
    return localStorage.getItem('velkaris.appearance');
  } catch {
    return null;
  }
})();
const dark = stored === 'dark' || (stored !== 'light' && matchMedia('(prefers-color-scheme: dark)').matches);
document.documentElement.dataset.theme = dark ? 'dark' : 'light';
document.body.dataset.platform = /mac/i.test(navigator.platform)
  ? 'darwin'
  : /win/i.test(navigator.platform)
    ? 'windows'
    : 'linux';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
