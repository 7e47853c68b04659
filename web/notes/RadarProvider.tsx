// Marks the page while the Alt key is held (the class `radar-active` on the document body).
import { useEffect } from 'react';
import type { ReactNode } from 'react';

export const RADAR_CLASS = 'radar-active';

export function RadarProvider({ children }: { children?: ReactNode }) {
  useEffect(() => {
    const down = (e: KeyboardEvent) => {
      if (e.key === 'Alt') document.body.classList.add(RADAR_CLASS);
    };
    const up = (e: KeyboardEvent) => {
      if (e.key === 'Alt') document.body.classList.remove(RADAR_CLASS);
    };
    // Alt released in another window never reaches this one.
    const blur = () => document.body.classList.remove(RADAR_CLASS);
    window.addEventListener('keydown', down);
    window.addEventListener('keyup', up);
    window.addEventListener('blur', blur);
    return () => {
      window.removeEventListener('keydown', down);
      window.removeEventListener('keyup', up);
      window.removeEventListener('blur', blur);
      document.body.classList.remove(RADAR_CLASS);
    };
  }, []);
  return <>{children}</>;
}

export default RadarProvider;
