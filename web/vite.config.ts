/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

// One script and one style sheet under /assets/, no code splitting, no external requests:
// the host embeds dist/ into the program.
export default defineConfig({
  root: decodeURIComponent(new URL('.', import.meta.url).pathname),
  base: '/',
  plugins: [react(), tailwindcss()],
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    cssCodeSplit: false,
    modulePreload: false,
    assetsInlineLimit: 0,
    rolldownOptions: {
      output: {
        codeSplitting: false,
      },
    },
  },
  test: {
    environment: 'jsdom',
    globals: false,
    setupFiles: ['./test/setup.ts'],
    include: ['**/*.test.{ts,tsx}'],
    exclude: ['node_modules/**'],
    css: false,
    // The screen tests drive a real editor in jsdom: one takes about half a second on an idle
    // machine and ten times that on a loaded one, so the 5 s default turned load into failures
    // (and a timed-out test ran on into the next). What a test waits for is an event, never a
    // time: waits on time use fake timers.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
