import { fileURLToPath, URL } from 'node:url';
import vue from '@vitejs/plugin-vue';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [vue()],
  resolve: {
    alias: [
      { find: '@', replacement: fileURLToPath(new URL('./src', import.meta.url)) },
      // The agent library's run-time needs of the model library, without its root module's providers.
      { find: /^@mariozechner\/pi-ai$/, replacement: fileURLToPath(new URL('./src/textModels/agentLibraryCore.ts', import.meta.url)) },
    ],
  },
  build: { outDir: 'dist', emptyOutDir: true, sourcemap: false },
  test: {
    // Test support (web/tests/support/) is reached by tests only: the build has no such alias.
    alias: [{ find: '@tests', replacement: fileURLToPath(new URL('./tests', import.meta.url)) }],
    environment: 'happy-dom',
    include: ['src/**/*.test.ts', 'tests/**/*.test.ts'],
    setupFiles: ['tests/setup.ts'],
    // Generous limits: host processes and ffmpeg start slowly on a loaded machine.
    testTimeout: 60000,
    hookTimeout: 60000,
  },
});
