// First of the page's own modules, so the bridge takes what the window hands over before any of the page's
// own code runs.
import './bridge';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { loadFirstInspection } from './startup';
import { applyAppearance, markPlatform, readAppearance } from './theme';
import './style.css';

// Before the first paint: the theme, and the body's platform mark from the browser's platform text.
applyAppearance(readAppearance());
markPlatform(navigator.platform);

// Then the first view's configuration, and the page drawn with it.
const root = createRoot(document.getElementById('root')!);
void loadFirstInspection().then((first) =>
  root.render(
    <StrictMode>
      <App first={first} />
    </StrictMode>,
  ),
);
