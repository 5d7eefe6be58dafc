import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { PlaceholderRoot } from './PlaceholderRoot';
import { ConsoleProvider } from './shell/consoleLog';
import { SettingsProvider } from './shell/settings';
import { startPage } from './shell/start';
import './styles/base.css';
import './styles/views.css';

// Everything the page needs from the native side is settled before the first render.
const { deviceId } = await startPage();

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <SettingsProvider>
        <ConsoleProvider>
          <PlaceholderRoot deviceId={deviceId} />
        </ConsoleProvider>
      </SettingsProvider>
    </StrictMode>,
  );
}
